// Image bytes pass through the standard streams and every opened file
// without newline or end-of-file translation. This platform has no text
// mode, so there is nothing to switch.
#ifndef EDGEBOOST_BINARY_STREAMS_H
#define EDGEBOOST_BINARY_STREAMS_H

inline void use_binary_streams() {}

#endif
