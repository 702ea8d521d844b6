# shellcheck shell=sh
# Sends the signal given as its argument to the run: the oldest process
# named updater (the decompression's helper is a younger copy of it).
pid=$(for d in /proc/[0-9]*; do
  [ "$(cat "$d/comm" 2>/dev/null)" = updater ] && echo "${d#/proc/}"
done | sort -n | head -n 1)
kill -"$1" "$pid"
