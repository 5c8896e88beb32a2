#!/usr/bin/env bash
# scripts/vm reports how its machine ended: the command's exit status, a crash (the guest kernel panics)
# and a machine that outlives its time each come back as such, never as success. Prints one line per case
# and ends non-zero when a case fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/out/vm/status-test
failed=0

# what | timeout | command | expected exit status | expected vm-status
cases=(
  "the command's status|300|exit 7|7|exit 7"
  "a kernel panic|300|echo c >/proc/sysrq-trigger; sleep 60|125|crash"
  "a machine that outlives its time|25|sleep 600|124|timeout"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what limit command want want_status <<<"$c"
  rm -rf "$work" && mkdir -p "$work"
  "$root/scripts/vm" --timeout "$limit" --log "$work/console.log" --results "$work/results" \
    -- bash -c "$command" 2>"$work/stderr"
  got=$?
  got_status=$(cat "$work/results/vm-status" 2>/dev/null)
  if [ "$got" = "$want" ] && [ "$got_status" = "$want_status" ]; then
    echo "pass: $what (exit status $got, vm-status \"$got_status\")"
  else
    echo "FAIL: $what: exit status $got, vm-status \"$got_status\"; expected $want, \"$want_status\""
    cat "$work/stderr"
    failed=1
  fi
done
# A checkout below /tmp, where the guest mounts a fresh tmpfs: the command still runs in it and sees its
# files. The scripts are copied there; the kernel already fetched is linked, not fetched again.
clone=$(mktemp -d /tmp/aksfx-vm-checkout.XXXXXX)
mkdir -p "$clone/out/vm"
cp -r "$root/scripts" "$clone/"
ln -s "$root/out/vm/kernel" "$clone/out/vm/kernel"
echo checkout-marker >"$clone/marker"
rm -rf "$work" && mkdir -p "$work"
"$clone/scripts/vm" --timeout 300 --log "$work/console.log" --results "$clone/out/results" \
  -- bash -c 'test "$(cat marker)" = checkout-marker && test "$PWD" = '"$clone"' && touch "$PWD/out/results/seen"' \
  2>"$work/stderr"
got=$?
if [ "$got" = 0 ] && [ -f "$clone/out/results/seen" ]; then
  echo "pass: a checkout below /tmp ($clone) is the command's folder in the machine"
else
  echo "FAIL: a checkout below /tmp ($clone): exit status $got; its files were not seen there"
  cat "$work/stderr"
  failed=1
fi
rm -rf "$clone"
exit $failed
