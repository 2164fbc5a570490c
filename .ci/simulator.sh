# Sourced by the CI scripts whose example clients read registers from a brevio simulator on a pseudo-terminal;
# they define fail, and call stop_simulator from their clean-up.
# start_simulator TOOL LINK: starts `TOOL serve --pty LINK --init pattern` and waits until its link is there.
# expect_reads CLIENT LINK: CLIENT reads the simulator's pattern (register i holds i) through LINK.
# stop_simulator: stops the simulator started, if any, which removes its link.
simulator=
start_simulator() {
  "$1" serve --pty "$2" --init pattern >/dev/null &
  simulator=$!
  local deadline=$((SECONDS + 20))
  until [[ -e "$2" ]]; do
    if ! kill -0 "$simulator" 2>/dev/null || ((SECONDS >= deadline)); then
      fail "the simulator of $1 did not start"
    fi
    sleep 0.05
  done
}
expect_reads() {
  local out
  out=$("$1" "$2")
  if [[ "$out" != *"holding register 9 = 9"* ]]; then
    echo "$out" >&2
    fail "$1 did not read the simulator"
  fi
}
stop_simulator() {
  if [[ -n "$simulator" ]]; then
    kill -TERM "$simulator" 2>/dev/null || true
    wait "$simulator" 2>/dev/null || true
  fi
}
