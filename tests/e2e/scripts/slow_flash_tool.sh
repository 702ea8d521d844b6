# shellcheck shell=sh
# A flash tool that works for a while: it notes when it starts, whether the
# ESP is still mounted when it ends, and that it ended.
echo started > /.sandbox/tool.started
sleep 2
grep -c ' /boot/efi ' /proc/mounts > /.sandbox/tool.esp
echo ended > /.sandbox/tool.ended
