#!/usr/bin/env bash
# End-to-end self-update from trees made by scripts/release (linux-amd64 only).
# Two signed releases, v1.0.0 and v1.0.1, pin the same fresh Ed25519 key; the
# v1.0.0 agent is pointed at a loopback static file server holding the v1.0.1
# tree. A tampered manifest and a tampered build are refused (exit 1, the
# executable unchanged); the genuine tree is installed: the agent swaps itself,
# exits with status 1 (60 s after the swap, as under systemd) and then reports
# v1.0.1. A manifest past its signed expiry is refused; a rollback (the v1.0.0
# tree re-signed by scripts/release --resign) is installed by the v1.0.1 agent.
# The releases come from signed_releases.sh; $MAVREL_RELEASES keeps them for
# the next proofs. Prints PASS/FAIL per step; exits 1 on a failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
die() { echo "FAIL: $*"; echo "self_update: FAILED"; exit 1; }

start=$(date +%s)
. "$root/tests/release/signed_releases.sh"
releases=${MAVREL_RELEASES:-$work/releases}
signed_releases "$releases" || die "scripts/release v1.0.0 and v1.0.1"
for v in v1.0.0 v1.0.1; do ln -s "$releases/$v" "$work/$v"; done
cp "$releases/key.pem" "$work/key.pem"
pass "scripts/release v1.0.0 and v1.0.1 ($(($(date +%s) - start)) s)"
cat "$work/v1.0.1/update/mavrel/linux-amd64.json"

agent="$work/agent/mavrel"
install_old() {
  mkdir -p "$work/agent"
  rm -rf "$work/agent/"* "$work/agent/".mavrel.* 2>/dev/null
  gzip -dc "$work/v1.0.0/update/mavrel/v1.0.0/linux-amd64.gz" >"$agent" && chmod 755 "$agent"
}
version_of() { "$agent" --version 2>/dev/null | head -1; }

install_old
[ "$(version_of)" = "mavrel v1.0.0" ] || die "the v1.0.0 build reports \"$(version_of)\""
"$agent" --version | grep -q "update manifests: must be signed" || die "the build does not pin the key"
pass "the v1.0.0 build runs and pins the signing key"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/serve"
python3 -m http.server --bind 127.0.0.1 --directory "$work/serve" "$port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  curl -fs -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

# Serves the v1.0.1 tree (or the release $2), changed by $1 (a command run in
# the served folder).
serve() {
  rm -rf "$work/serve/mavrel"
  cp -r "$work/${2:-v1.0.1}/update/mavrel" "$work/serve/mavrel"
  (cd "$work/serve/mavrel" && eval "$1")
}
resign() {  # expiry length
  "$root/scripts/release" --resign "$work/serve" --sign-key "$work/key.pem" --expires-in "$1" >/dev/null
}

# Runs the agent once with an SQS transport that is never reached (the update
# check comes before the first poll) and systemd's marker, so that it exits
# after an update as the service does. Sets $status and $log.
run_agent() {  # time limit in seconds
  log="$work/agent-$RANDOM.log"
  (cd "$work/agent" && env -i PATH="$PATH" HOME="$work" INVOCATION_ID=self-update-test \
    UPDATE_URL="http://127.0.0.1:$port/" \
    QUEUES_RECEIVE="http://127.0.0.1:1/123456789012/tasks" QUEUES_SEND="http://127.0.0.1:1/123456789012/results" \
    AWS_ACCESS_KEY_ID=test AWS_SECRET_ACCESS_KEY=test \
    timeout "$1" "$agent") >"$log" 2>&1
  status=$?
}

refused() {  # name, change to the tree, expected log text
  install_old
  local before
  before=$(sha256sum <"$agent")
  serve "$2"
  run_agent 60
  if [ "$status" = 1 ] && grep -q "$3" "$log" && [ "$(sha256sum <"$agent")" = "$before" ] &&
     [ ! -e "$work/agent/.mavrel.new" ]; then
    pass "$1: refused, exit status 1, executable unchanged"
  else
    fail "$1: status $status, log:"; cat "$log"
  fi
}

refused "tampered manifest (version changed)" \
  'sed -i "s/\"v1.0.1\"/\"v1.0.2\"/" linux-amd64.json && mv v1.0.1 v1.0.2' "bad update manifest signature"
other_gz="$work/v1.0.0/update/mavrel/v1.0.0/linux-amd64.gz"
other_sha=$(gzip -dc "$other_gz" | openssl dgst -sha256 -binary | base64 -w0)
refused "tampered manifest (digest and build of another executable)" \
  "sed -i 's|\"Sha256\":\"[^\"]*\"|\"Sha256\":\"$other_sha\"|' linux-amd64.json && cp '$other_gz' v1.0.1/linux-amd64.gz" \
  "bad update manifest signature"
refused "tampered build (another executable, manifest intact)" \
  "cp '$other_gz' v1.0.1/linux-amd64.gz" "hash mismatch from full binary"
refused "signed manifest past its expiry" "resign 0" "update manifest expired at "

install_old
serve ":"
t0=$(date +%s)
run_agent 150
if [ "$status" = 1 ] && grep -q "Update successful!" "$log" && [ "$(version_of)" = "mavrel v1.0.1" ] &&
   [ ! -e "$work/agent/.mavrel.new" ] && [ ! -e "$work/agent/.mavrel.old" ]; then
  pass "genuine v1.0.1 tree: swapped, exit status 1 after $(($(date +%s) - t0)) s, --version reports v1.0.1"
else
  fail "genuine v1.0.1 tree: status $status, version \"$(version_of)\", log:"; cat "$log"
fi
cmp -s "$agent" "$work/v1.0.1/bin/linux-amd64/mavrel" && pass "the installed executable is the released build" ||
  fail "the installed executable differs from the released build"

# A rollback: the publisher re-signs the older release's manifest; the v1.0.1
# agent installs it (stopped once swapped instead of waiting out the restart).
serve "resign 1h" v1.0.0
run_agent 15
if grep -q "Update successful!" "$log" && [ "$(version_of)" = "mavrel v1.0.0" ]; then
  pass "fresh manifest for the older v1.0.0: installed by the v1.0.1 agent"
else
  fail "rollback to v1.0.0: status $status, version \"$(version_of)\", log:"; cat "$log"
fi

echo "self_update: $([ $failures = 0 ] && echo PASSED || echo FAILED) in $(($(date +%s) - start)) s"
[ $failures = 0 ]
