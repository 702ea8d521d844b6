# shellcheck shell=sh
# A program of the run (an outside program's wrapper, or the test point
# program) that freezes the whole run the nth time that the arguments of any
# of these programs match, before its own work: the freezer is given label
# and the arguments, and the run is killed while frozen.  Every other call
# only does the work.  The rig puts in front of it: nth, freezer and label,
# and the functions matches (whether the arguments match) and work (what
# the program does).
: "${nth:?}" "${freezer:?}" "${label:?}"
if matches "$@"; then
  echo x >> /.sandbox/freeze.matches
  if [ "$(wc -l < /.sandbox/freeze.matches)" -eq "$nth" ]; then "$freezer" "$label $*"; fi
fi
work "$@"
