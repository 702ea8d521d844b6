# shellcheck shell=sh
# The test point program of a run whose copied source a user keeps filling:
# at "committed" it kills the run once when the rig asks for it (kill set
# to 1), and at "remove-source" it lets the removal begin only once the
# user's entries ("u...") are in the renamed source, at most a few seconds
# later.  The rig puts in front of it: kill, stopper (the program that sends
# the signal to the run) and source (the renamed source's path).
: "${kill:?}" "${stopper:?}" "${source:?}"
case " $* " in
*' committed '*)
  if [ "$kill" = 1 ] && [ ! -e /.sandbox/stop.sent ]; then
    : > /.sandbox/stop.sent; "$stopper" KILL; sleep 1
  fi ;;
*' remove-source '*)
  i=0
  while [ "$i" -lt 250 ]; do
    for entry in "$source"/u*; do
      [ -e "$entry" ] && exit 0
    done
    i=$((i + 1)); sleep 0.02
  done ;;
esac
exit 0
