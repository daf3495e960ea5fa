# The test that stands for tests this machine cannot build or run.
message(FATAL_ERROR "${MESSAGE}")
