# The team sign-in tests pin the server to two cores and say a team of twelve is answered there.
# Beside them, another test's work on those cores would be a busier machine than the one they speak
# of (the server's password work gives way to other programs by design): they run alone.
set_tests_properties(
  "ZelkServerAlone.ATeamSigningInAtOnceOnTwoCoresIsAnswered"
  "postgresql.ZelkServerAlone.ATeamSigningInAtOnceOnTwoCoresIsAnswered"
  "ZelkServerAlone.ATeamOnIdleCoresIsAnsweredAfterABusySpell"
  "postgresql.ZelkServerAlone.ATeamOnIdleCoresIsAnsweredAfterABusySpell"
  PROPERTIES RUN_SERIAL TRUE)
