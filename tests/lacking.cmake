# The test that stands for tests this machine cannot build or run: it says
# what they lack, on a line of its own, and fails.
message(NOTICE "${MESSAGE}")
message(FATAL_ERROR "these tests did not run")
