#!/usr/bin/env bash
# The fleet playbook (deploy/ansible) against two "sites" on this machine: two network namespaces
# of this test's own, each with a kxsim fleet on the same loopback addresses, reached through
# Ansible's local connection and a dravist-cli wrapper that runs inside the site's namespace.
# The merged report must hold every adapter of both sites, OK, each named by its site.
# Exit 77 (skipped) without root, network namespaces or ansible-playbook.
#   ansible_two_sites.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
command -v ansible-playbook >/dev/null || skip "ansible-playbook is missing (scripts/setup installs ansible-core)"
command -v ip >/dev/null || skip "ip (iproute2) is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/dravist-ansible-XXXXXX")
sites=(north south)
ns_of() { echo "dravist-$1-$$"; }
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for s in "${sites[@]}"; do ip netns del "$(ns_of "$s")" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

export DRAVIST_CONFIG=$work/dravist.ini DRAVIST_NONINTERACTIVE=1
printf '[Dravist]\r\nTelnetPort=2323\r\nFtpPort=2121\r\n' > "$DRAVIST_CONFIG"
cp -r "$src/examples/kx16" "$work/kx16"
"$bin/dravist-cli" pack "-t:$work/kx16.kxa" "-l:$work/kx16" >/dev/null

{
  echo "sites:"
  echo "  hosts:"
  seed=10
  for s in "${sites[@]}"; do
    seed=$((seed + 1))
    ns=$(ns_of "$s")
    ip netns add "$ns" || skip "cannot make a network namespace"
    ip -n "$ns" link set lo up
    mkdir -p "$work/$s"
    # The same addresses at both sites: only the namespace tells them apart.
    mkfifo "$work/$s/kxsim.out"
    ip netns exec "$ns" "$bin/kxsim" --kx16 3 --first-ip 127.0.0.10 --seed "$seed" --state "$work/$s/adapters" \
      --telnet-port 2323 --ftp-port 2121 --boot-ms 100 --flash-ms 100 > "$work/$s/kxsim.out" < /dev/null &
    pids+=($!)
    exec {fd}<"$work/$s/kxsim.out"
    : > "$work/$s/targets.txt"
    while IFS= read -r -t 30 line <&"$fd"; do
      [ "$line" = "kxsim ready" ] && break
      set -- $line
      echo "$2 $3" >> "$work/$s/targets.txt"
    done
    [ "$line" = "kxsim ready" ] || { echo "kxsim did not start at $s"; exit 1; }
    # Its later lines are read away so that it never blocks on them.
    cat <&"$fd" > /dev/null &
    pids+=($!)
    printf '#!/bin/sh\nexec ip netns exec %s %s "$@"\n' "$ns" "$bin/dravist-cli" > "$work/$s/dravist-cli"
    chmod +x "$work/$s/dravist-cli"
    echo "    $s: {ansible_connection: local, dravist_cli: \"$work/$s/dravist-cli\", dravist_targets: \"$work/$s/targets.txt\", dravist_workdir: \"$work/$s/run\"}"
  done
  echo "  vars:"
  echo "    ansible_python_interpreter: \"$(command -v python3)\""
  echo "    dravist_archive: \"$work/kx16.kxa\""
  echo "    dravist_jobs: 3"
  echo "    dravist_upgrade_options: [--device, DEV1, --params, NOBIOS]"
  echo "    dravist_environment: {DRAVIST_CONFIG: \"$DRAVIST_CONFIG\", DRAVIST_NONINTERACTIVE: \"1\"}"
} > "$work/inventory.yml"

ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_HOME=$work/ansible-home \
  ansible-playbook -i "$work/inventory.yml" "$src/deploy/ansible/fleet.yml" \
  -e "dravist_reports_dir=$work/reports" -e "dravist_cli_local=$bin/dravist-cli" > "$work/playbook.log" 2>&1 ||
  { cat "$work/playbook.log"; echo "the playbook failed"; exit 1; }

python3 - "$work/reports/merged.json" "${sites[@]}" <<'PY'
import json, sys
merged = json.load(open(sys.argv[1]))
sites = sys.argv[2:]
rows = merged["adapters"]
assert [s["site"] for s in merged["sites"]] == sites, merged["sites"]
assert merged["totals"] == {"adapters": 6, "ok": 6, "er": 0, "not_finished": 0}, merged["totals"]
for s in sites:
    mine = [r for r in rows if r["site"] == s]
    assert len(mine) == 3, (s, mine)
    assert all(r["result"] == "OK" and r["files_sent"] > 0 for r in mine), mine
    # Same addresses, other adapters: the serial numbers differ between the sites.
assert len({r["serial"] for r in rows}) == 6, [r["serial"] for r in rows]
print("merged report: 6 adapters at 2 sites, all OK")
PY
grep -q "6 adapters at 2 sites: 6 OK, 0 ER, 0 not finished" "$work/playbook.log" ||
  { cat "$work/playbook.log"; echo "the summary is missing from the playbook's output"; exit 1; }
