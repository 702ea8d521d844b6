# shellcheck shell=sh
# The end of a flash tool that leaves another user's process working
# inside the ESP, if that user can enter it: /tmp/user.state says "in" or
# "out", and the process stays for five seconds where it got in.
setpriv --reuid=1000 --regid=1000 --clear-groups /bin/sh -c 'if cd /boot/efi 2>/dev/null; then echo in > /tmp/user.state; exec sleep 5; fi; echo out > /tmp/user.state' &
until [ -s /tmp/user.state ]; do sleep 0.01; done
exit 0
