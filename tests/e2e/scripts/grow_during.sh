# shellcheck shell=sh
# The run's test point program that makes a file grow while the run copies
# it: at the point `point` a writer starts appending to `file` a byte at a
# time (50000 bytes at the most), and the program returns once the file
# has grown, so that the copy starts on a growing file; at the next point
# the writer is stopped and waited for.  The rig puts in front of it:
# point and file.
: "${point:?}" "${file:?}"
if [ "$1" = "$point" ]; then
  size=$(wc -c < "$file")
  : > /.sandbox/grow.started
  (
    i=0
    while [ ! -e /.sandbox/grow.stop ] && [ "$i" -lt 50000 ]; do
      printf x >> "$file"; i=$((i + 1))
    done
    : > /.sandbox/grow.done
  ) &
  while [ "$(wc -c < "$file")" -le "$size" ]; do :; done
elif [ -e /.sandbox/grow.started ] && [ ! -e /.sandbox/grow.stop ]; then
  : > /.sandbox/grow.stop
  while [ ! -e /.sandbox/grow.done ]; do sleep 0.01; done
fi
