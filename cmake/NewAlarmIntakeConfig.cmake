# The installed suite as NewAlarmIntake::new_alarm_intake, and
# new_alarm_intake_add_checks to register its checks as tests.
include("${CMAKE_CURRENT_LIST_DIR}/NewAlarmIntakeTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/NewAlarmIntake.cmake")
