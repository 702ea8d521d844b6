# shellcheck shell=sh
# The whole run, then what is still mounted at the fixed names.  The test
# puts in front of it: point_program (the program of the run's test points,
# or empty).
: "${point_program?}"
if [ -n "$point_program" ]; then
  UPDATER_TEST_POINT_PROGRAM=$point_program /upd@te/updater -v /volume1; rc=$?
else
  /upd@te/updater -v /volume1; rc=$?
fi
grep -E ' (/tmp/bootmnt|/boot/efi) ' /proc/mounts; exit $rc
