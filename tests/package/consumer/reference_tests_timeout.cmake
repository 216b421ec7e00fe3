# Read by ctest after the reference tool's tests are known: that tool
# answers at once, so a test of it that takes long is stuck.
set_tests_properties(${reference_tests} PROPERTIES TIMEOUT 30)
