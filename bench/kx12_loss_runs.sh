#!/usr/bin/env bash
# The KX12 example upgrade through dravist-cli, again and again, each run against a fresh simulated
# KX12 whose file protocol loses a share of the exchanges (kxsim --loss). Counts the runs that end
# with "Result: OK" and every file byte-identical on the adapter. Run by hand, not by the tests.
#
#   bench/kx12_loss_runs.sh BIN_DIR [--runs N] [--jobs J] [--loss PERCENT] [--udp-timeout S] [--keep]
#
# BIN_DIR holds kxsim and dravist-cli (a Release build's bin/). Run i uses kxsim --seed i, so a
# failed run can be repeated. --udp-timeout shortens the wait for a lost answer (default: the
# program's own); the tries per block do not depend on it. Loopback only (127.0.<job>.10).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bin=${1:?usage: bench/kx12_loss_runs.sh BIN_DIR [--runs N] [--jobs J] [--loss P] [--udp-timeout S] [--keep]}
shift
case "$bin" in /*) ;; *) bin=$root/$bin ;; esac
runs=100 jobs=4 loss=20 timeout="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --loss) loss=$2; shift 2 ;;
    --udp-timeout) timeout=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "kx12_loss_runs: unknown argument: $1" >&2; exit 2 ;;
  esac
done
for tool in kxsim dravist-cli; do
  [ -x "$bin/$tool" ] || { echo "kx12_loss_runs: $bin/$tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kx12-loss-XXXXXX")
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT

# The creator writes each folder's crc.ini while it packs, so it packs a copy.
cp -r "$root/examples/kx12" "$work/src"
"$bin/dravist-cli" pack "-t:$work/kx12.kxa" "-l:$work/src" >"$work/pack.log" 2>&1 ||
  { cat "$work/pack.log" >&2; exit 1; }
example=$root/examples/kx12/kx12_s

# One run in its own folder, with its own addresses and ports; answers OK or a reason.
one_run() {
  local i=$1 slot=$2
  local dir=$work/run$i ip_block=127.0.$((100 + slot)).10 base=$((24000 + 10 * slot))
  mkdir -p "$dir/tmp"
  printf '[Dravist]\r\nTelnetPort=%d\r\n' "$base" >"$dir/dravist.ini"
  if [ -n "$timeout" ]; then
    printf '[Software\\Varnok\\KX Varnok Control]\r\nUdpTimeout=%s\r\n' "$timeout" >>"$dir/dravist.ini"
  fi
  "$bin/kxsim" --kx12 1 --first-ip "$ip_block" --state "$dir/state" --seed "$i" --loss "$loss" \
    --boot-ms 50 --telnet-port "$base" --ftp-port $((base + 1)) --locator-port $((base + 2)) \
    >"$dir/kxsim.out" 2>&1 &
  local sim=$! waited=0
  until grep -qx "kxsim ready" "$dir/kxsim.out" 2>/dev/null; do
    if ! kill -0 "$sim" 2>/dev/null || [ $waited -ge 200 ]; then
      kill "$sim" 2>/dev/null || true
      echo "run $i: kxsim did not start"
      return
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  local ip serial
  read -r _ ip serial _ < <(grep '^kx12 ' "$dir/kxsim.out")
  local status=0
  env TMPDIR="$dir/tmp" DRAVIST_CONFIG="$dir/dravist.ini" \
    "$bin/dravist-cli" upgrade --archive "$work/kx12.kxa" --address "$ip" >"$dir/cli.out" 2>&1 || status=$?
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  if [ $status -ne 0 ] || ! grep -q "Result: OK" "$dir/cli.out"; then
    echo "run $i: $(grep -m1 -E 'No answer|ERROR|Result:' "$dir/cli.out" || echo "exit $status")"
    return
  fi
  local drive=$dir/state/$serial/c f
  for f in $(cd "$example/web" && find . -type f); do
    cmp -s "$example/web/$f" "$drive/web/$f" || { echo "run $i: web/$f differs"; return; }
  done
  for f in $(cd "$example/app" && find . -type f); do
    cmp -s "$example/app/$f" "$drive/$f" || { echo "run $i: app/$f differs"; return; }
  done
  echo "run $i: OK"
  [ "$keep" = 1 ] || rm -rf "$dir"
}

start=$(date +%s)
results=$work/results
: >"$results"
i=1
while [ $i -le "$runs" ]; do
  pids=()
  for ((slot = 0; slot < jobs && i <= runs; slot++, i++)); do
    one_run "$i" "$slot" >>"$results" &
    pids+=($!)
  done
  wait "${pids[@]}"
done
sort -t' ' -k2 -n "$results" | grep -v ': OK$' || true
ok=$(grep -c ': OK$' "$results" || true)
echo "$ok of $runs runs OK under --loss $loss ($(($(date +%s) - start)) s)"
[ "$ok" -eq "$runs" ]
