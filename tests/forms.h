// What the tests say of a fast form they cannot run here: that the build
// has no such form, or which features this processor lacks.
#ifndef EDGEBOOST_TEST_FORMS_H
#define EDGEBOOST_TEST_FORMS_H

#include <string>

#include "cpu_features.h"

inline std::string why_not_run(bool built, unsigned needs, unsigned features = graymap_internal::cpu_features()) {
    if (!built) return "this build has no such form";
    std::string lacking;
    for (int i = 0; i < graymap_internal::CPU_FEATURE_COUNT; ++i)
        if ((needs & ~features & (1u << i)) != 0)
            lacking += (lacking.empty() ? "" : ", ") + std::string(graymap_internal::CPU_FEATURE_NAMES[i]);
    return "this processor lacks " + lacking;
}

#endif
