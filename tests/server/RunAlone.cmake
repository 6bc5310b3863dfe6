# The team sign-in test pins the server to two cores and says a team of twelve is answered there.
# Beside it, another test's work on those cores would be a busier machine than the one it speaks
# of (the server's password work gives way to other programs by design): it runs alone.
set_tests_properties(
  "ZelkServerAlone.ATeamSigningInAtOnceOnTwoCoresIsAnswered"
  "postgresql.ZelkServerAlone.ATeamSigningInAtOnceOnTwoCoresIsAnswered"
  PROPERTIES RUN_SERIAL TRUE)
