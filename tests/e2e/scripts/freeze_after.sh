# shellcheck shell=sh
# A run frozen after a given time, wherever it is then: the freezer starts
# beside the program, which it then finds at work.  The rig puts in front of
# it: delay (seconds), freezer, program and volume.
: "${delay:?}" "${freezer:?}" "${program:?}" "${volume:?}"
(sleep "$delay"; exec "$freezer" "after $delay s") &
exec "$program" -v "$volume"
