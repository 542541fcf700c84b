#!/usr/bin/env bash
# The linux-amd64 .deb made by scripts/release installs, upgrades over a
# self-update and removes cleanly on this machine (needs root, or sudo, and
# dpkg; systemd need not run). With a .deb as $1 it tests that one instead of
# building v1.0.1. Prints PASS/FAIL per step; exits 1 on a failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  $sudo dpkg -P zervsync >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
die() { echo "FAIL: $*"; echo "deb_package: FAILED"; exit 1; }
start=$(date +%s)

if dpkg-query -W -f='${Status}' zervsync 2>/dev/null | grep -q installed; then
  die "zervsync is installed on this machine already; this test would remove it"
fi
getent passwd zervsync >/dev/null && die "a zervsync user exists already; this test would delete it"

deb=${1:-}
if [ -z "$deb" ]; then
  "$root/scripts/release" v1.0.1 --out "$work/release" --platforms linux-amd64 >"$work/release.log" 2>&1 ||
    { tail -30 "$work/release.log"; die "scripts/release"; }
  deb=$(ls "$work"/release/deb/zervsync_1.0.1_amd64.deb) || die "no .deb written"
fi

info=$(dpkg-deb -I "$deb")
echo "$info" | sed -n '/Package:/,$p'
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
missing=""
for lib in libc6 libcurl4 libssl3 libodbc2 libsqlite3-0 zlib1g; do
  echo "$depends" | grep -q "\b$lib\b" || missing+=" $lib"
done
check "Depends names the shared libraries${missing:+ (missing:$missing)}" [ -z "$missing" ]
check "Depends asks for a libc6 version" bash -c "echo '$depends' | grep -q 'libc6 (>= '"
listing=$(dpkg-deb -c "$deb")
check "the executable is packaged as /opt/zervsync/mavrel, mode 755" \
  bash -c "echo '$listing' | grep -q '^-rwxr-xr-x root/root .* ./opt/zervsync/mavrel$'"

$sudo dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; die "dpkg -i"; }
pass "dpkg -i"
stat_of() { stat -c '%U:%G %a' "$1" 2>/dev/null; }
check "user zervsync is a system user without a login shell" \
  bash -c '[ "$(getent passwd zervsync | cut -d: -f6,7)" = "/opt/zervsync:/usr/sbin/nologin" ] &&
           [ "$(id -u zervsync)" -lt 1000 ]'
check "/opt/zervsync belongs to zervsync" [ "$(stat_of /opt/zervsync)" = "zervsync:zervsync 755" ]
check "/opt/zervsync/mavrel stays root's, mode 755 (the folder is enough to swap it)" \
  [ "$(stat_of /opt/zervsync/mavrel)" = "root:root 755" ]
check "/opt/zervsync/config.yml belongs to zervsync, mode 600" [ "$(stat_of /opt/zervsync/config.yml)" = "zervsync:zervsync 600" ]
check "/etc/zervsync/env belongs to root, mode 600, every key commented" \
  bash -c '[ "$(stat -c "%U:%G %a" /etc/zervsync/env)" = "root:root 600" ] && ! grep -qv "^#" /etc/zervsync/env'
check "the packaged sample config fails the offline check (status 78), naming its placeholders" \
  bash -c 'cd / && out=$(/opt/zervsync/mavrel --check --offline 2>&1); [ $? -eq 78 ] && echo "$out" | grep -q "FAIL  setting Sync.ApiUrl"'
check "the agent does not link libsystemd (it speaks the journal's and the notification protocols itself)" bash -c '! ldd /opt/zervsync/mavrel | grep -q libsystemd'
check "the unit is /lib/systemd/system/zervsync.service, mode 644" \
  [ "$(stat_of /lib/systemd/system/zervsync.service)" = "root:root 644" ]
check "the installed agent runs (its libraries are present)" bash -c '/opt/zervsync/mavrel --version | grep -q "^mavrel v"'
tells_zervsync() { grep -q 'sudo zervsync --check' <<<"$info" && ! grep -q 'sudo /opt/zervsync/mavrel' <<<"$info"; }
check "the package says zervsync, not the executable, is what root runs" tells_zervsync
check "the packaged config.yml runs the service at info" bash -c 'grep -q "^LogLevel: info" /opt/zervsync/config.yml'

# The admin's command: the agent's commands as the service's user, the
# root-only env file handed over open.
check "/usr/bin/zervsync is root's, mode 755" [ "$(stat_of /usr/bin/zervsync)" = "root:root 755" ]
as_user() { setpriv --reuid=zervsync --regid=zervsync --clear-groups -- "$@"; }
$sudo install -d -m 777 "$work/shared"
cat >"$work/shared/task.json" <<'EOF_TASK'
{"id":"deb-dry-1","type":"INSERT","command":"INSERT INTO items (name) VALUES ('x')"}
EOF_TASK
sqlite3 "$work/shared/site.db" "CREATE TABLE items (name TEXT);"
$sudo chown zervsync:zervsync "$work/shared/site.db"
printf 'LOG_LEVEL=debug\nDBDriver=sqlite3\nDBString=%s\nAWS_SECRET_ACCESS_KEY=deb-env-s3cret-value\n' "$work/shared/site.db" |
  $sudo tee /etc/zervsync/env >/dev/null
zs() {  # name, command...: runs zervsync, keeps its output and status
  local name=$1; shift
  (cd / && $sudo /usr/bin/zervsync "$@") >"$work/zs-$name.out" 2>&1
  echo $? >"$work/zs-$name.status"
  { echo "\$ zervsync $*  (status $(cat "$work/zs-$name.status"))"; sed 's/^/    /' "$work/zs-$name.out"; } >>"$work/zervsync.log"
}
zs version --version
check "zervsync --version" bash -c "grep -q '^mavrel ' '$work/zs-version.out' && [ \$(cat '$work/zs-version.status') = 0 ]"
zs check --check
check "zervsync --check runs as zervsync and reads the root-only env file through a descriptor" \
  bash -c "grep -qx '      checking as user zervsync' '$work/zs-check.out' &&
           grep -qx 'OK    env file: /etc/zervsync/env (descriptor 3) read' '$work/zs-check.out' &&
           grep -q '^      setting LogLevel = debug (variable LOG_LEVEL)' '$work/zs-check.out' &&
           grep -q '^OK    database of entry 1: sqlite3 $work/shared/site.db' '$work/zs-check.out'"
zs status status
check "zervsync status: the service's status (not running here, status 3)" \
  bash -c "[ \$(cat '$work/zs-status.status') = 3 ] && ! grep -qi 'usage\\|permission' '$work/zs-status.out'"
zs tasks tasks
check "zervsync tasks reads the service's ledger (none yet) as zervsync" \
  bash -c "grep -q '/opt/zervsync/ledger.db' '$work/zs-tasks.out' && ! grep -qi 'usage\\|permission denied' '$work/zs-tasks.out'"
zs task task deb-dry-1
check "zervsync task ID" \
  bash -c "grep -q 'deb-dry-1\\|/opt/zervsync/ledger.db' '$work/zs-task.out' && ! grep -qi 'usage' '$work/zs-task.out'"
zs dry-run --dry-run "$work/shared/task.json"
check "zervsync --dry-run takes the database from the env file and keeps nothing" \
  bash -c "[ \$(cat '$work/zs-dry-run.status') = 0 ] &&
           [ \$(sqlite3 '$work/shared/site.db' 'SELECT count(*) FROM items') = 0 ]"
# An agent of the service's user running (started by hand here, without
# systemd): status and the ledger commands find what it writes.
setpriv --reuid=zervsync --regid=zervsync --clear-groups -- env -i PATH=/usr/bin:/bin SYNC_API_URL=http://127.0.0.1:1 SYNC_CLIENT_ID=deb SYNC_CLIENT_SECRET=deb-s3cret \
  /opt/zervsync/mavrel >"$work/agent.log" 2>&1 &
agent=$!
for _ in $(seq 100); do [ -e /opt/zervsync/ledger.db.status.json ] && break; sleep 0.1; done
zs status-running status
zs tasks-running tasks
zs task-running task deb-none
kill "$agent"; wait "$agent" 2>/dev/null
check "zervsync status and tasks read the running agent's status and ledger" \
  bash -c "[ \$(cat '$work/zs-status-running.status') = 0 ] && grep -q 'cloud unreachable since' '$work/zs-status-running.out' &&
           [ \$(cat '$work/zs-tasks-running.status') = 0 ] &&
           grep -q 'no task \"deb-none\" in the task ledger /opt/zervsync/ledger.db' '$work/zs-task-running.out'"
# The bundle is made by the service's user (in a folder that user may write),
# with the journal root read and handed over, and the env file's secret nowhere.
zs bundle support-bundle "$work/shared/support.tar.gz" --offline --tasks 2
check "zervsync support-bundle: a new file of the service's user, the journal handed over, no secret" \
  bash -c "[ \$(cat '$work/zs-bundle.status') = 0 ] &&
           [ \"\$(stat -c '%U %a' '$work/shared/support.tar.gz')\" = 'zervsync 600' ] &&
           tar -xzOf '$work/shared/support.tar.gz' support-bundle/MANIFEST | grep -q 'handed over on descriptor 4' &&
           tar -xzOf '$work/shared/support.tar.gz' support-bundle/check.txt | grep -q 'env file: /etc/zervsync/env (descriptor 3) read' &&
           ! tar -xzOf '$work/shared/support.tar.gz' | grep -q 'deb-env-s3cret-value'"
zs bogus --bogus
check "zervsync refuses what is not one of the agent's commands (it never starts a second agent)" \
  bash -c "[ \$(cat '$work/zs-bogus.status') = 2 ] && grep -q 'unknown command' '$work/zs-bogus.out'"
# The service's user may put anything in its folder: root must not run it.
as_user cp /opt/zervsync/mavrel "$work/shared/mavrel.saved"
as_user sh -c "printf '#!/bin/sh\\nid -u >$work/shared/ran-as\\n' >/opt/zervsync/.planted && chmod 755 /opt/zervsync/.planted &&
               mv -f /opt/zervsync/.planted /opt/zervsync/mavrel"
zs planted --version
check "a program the service's user put in place of the agent runs as that user, not root" \
  [ "$(cat "$work/shared/ran-as" 2>/dev/null)" = "$(id -u zervsync)" ]
as_user cp "$work/shared/mavrel.saved" /opt/zervsync/.restored
as_user mv -f /opt/zervsync/.restored /opt/zervsync/mavrel
echo "--- what zervsync printed:"; cat "$work/zervsync.log"; echo "---"
printf '# every key commented\n' | $sudo tee /etc/zervsync/env >/dev/null
if (cd / && systemd-analyze verify /lib/systemd/system/zervsync.service) >"$work/verify.log" 2>&1; then
  pass "systemd-analyze verify zervsync.service"
else
  fail "systemd-analyze verify zervsync.service:"; cat "$work/verify.log"
fi
exposure=$(cd / && systemd-analyze security --offline=true /lib/systemd/system/zervsync.service 2>/dev/null |
  sed -n 's/.*Overall exposure level for zervsync.service: \([0-9.]*\).*/\1/p')
check "systemd-analyze security rates the unit ${exposure:-(no rating)}, 2.5 or below" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.5) }'

# The service user owns the folder, so it can put links there before the next
# configure: postinst must follow none of them (to root's files, to a config
# file in a place of root's).
victim="$work/root-owned"
$sudo install -m 640 /dev/null "$victim"
$sudo mv /opt/zervsync/config.yml "$work/config.yml.saved"
for name in mavrel config.yml .mavrel.new; do
  $sudo rm -f "/opt/zervsync/$name"
done
$sudo ln -s "$victim" /opt/zervsync/mavrel
$sudo ln -s "$work/planted-config" /opt/zervsync/config.yml
$sudo ln -s "$victim" /opt/zervsync/.mavrel.new
$sudo /var/lib/dpkg/info/zervsync.postinst configure 1.0.1 >"$work/postinst.log" 2>&1 ||
  { cat "$work/postinst.log"; fail "postinst with planted links"; }
check "postinst over a link to a root-owned file: its owner and mode are unchanged" \
  [ "$(stat_of "$victim")" = "root:root 640" ]
check "postinst over a dangling config link: nothing created where it points" [ ! -e "$work/planted-config" ]
$sudo rm -f /opt/zervsync/mavrel /opt/zervsync/config.yml /opt/zervsync/.mavrel.new
$sudo mv "$work/config.yml.saved" /opt/zervsync/config.yml

# What a self-update leaves: another executable owned by the user, an update
# folder, perhaps staging files; and the admin's edited config.
echo "# edited by the admin" | $sudo tee -a /opt/zervsync/config.yml >/dev/null
$sudo install -o zervsync -g zervsync -m 755 /bin/true /opt/zervsync/mavrel
$sudo install -d -o zervsync -g zervsync /opt/zervsync/update
$sudo install -o zervsync -g zervsync -m 755 /dev/null /opt/zervsync/.mavrel.new
$sudo install -o zervsync -g zervsync -m 755 /dev/null /opt/zervsync/.mavrel.old
$sudo dpkg -i "$deb" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; die "dpkg -i over a self-update"; }
check "reinstalling brings back the packaged executable over a self-updated one" \
  bash -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./opt/zervsync/mavrel | cmp -s - /opt/zervsync/mavrel"
check "... owned by root again" [ "$(stat_of /opt/zervsync/mavrel)" = "root:root 755" ]
check "... without the self-update's staging files" \
  bash -c '[ ! -e /opt/zervsync/.mavrel.new ] && [ ! -e /opt/zervsync/.mavrel.old ]' 
check "... keeping the admin's config" bash -c 'tail -1 /opt/zervsync/config.yml | grep -q "edited by the admin"'

$sudo dpkg -r zervsync >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; die "dpkg -r"; }
pass "dpkg -r"
check "removed: executable, unit and update folder gone" \
  bash -c '[ ! -e /opt/zervsync/mavrel ] && [ ! -e /lib/systemd/system/zervsync.service ] && [ ! -e /opt/zervsync/update ]'
check "removed: config and user kept" bash -c '[ -f /opt/zervsync/config.yml ] && getent passwd zervsync >/dev/null'

$sudo dpkg -P zervsync >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; die "dpkg -P"; }
pass "dpkg -P"
check "purged: /opt/zervsync, user and group gone" \
  bash -c '[ ! -e /opt/zervsync ] && ! getent passwd zervsync >/dev/null && ! getent group zervsync >/dev/null'
check "purged: /etc/zervsync gone" bash -c '[ ! -e /etc/zervsync ]'
check "purged: dpkg forgot the package" bash -c '! dpkg-query -W zervsync >/dev/null 2>&1'

echo "deb_package: $([ $failures = 0 ] && echo PASSED || echo FAILED) in $(($(date +%s) - start)) s"
[ $failures = 0 ]
