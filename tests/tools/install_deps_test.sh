#!/bin/sh
# tools/install-deps against stand-ins for dpkg-query, apt-get, apt-cache,
# id and sudo on the PATH: what it asks apt for, as root, through sudo and
# with neither, and that it asks nothing when nothing is missing.
#
#   sh tests/tools/install_deps_test.sh SOURCE_DIR
set -u

src=${1:?usage: install_deps_test.sh SOURCE_DIR}
script="$src/tools/install-deps"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

bin=$scratch/bin
mkdir -p "$bin" "$scratch/lists"
for tool in awk sed cat sh env ls; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
# dpkg-query: the packages named in $scratch/installed are installed.
cat > "$bin/dpkg-query" <<'STUB'
#!/bin/sh
shift 2
for p in "$@"; do
  if grep -qx "$p" "$STUBS/installed"; then echo "ii  $p"; else echo "un  $p"; fi
done
STUB
# apt-get and apt-cache write what they were asked to $scratch/apt.
cat > "$bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $* (uid $STUB_UID)" >> "$STUBS/apt"
STUB
cat > "$bin/apt-cache" <<'STUB'
#!/bin/sh
grep -qx "$2" "$STUBS/known"
STUB
cat > "$bin/id" <<'STUB'
#!/bin/sh
echo "$STUB_UID"
STUB
cat > "$bin/sudo" <<'STUB'
#!/bin/sh
[ "$1" = -n ] && shift
[ "$1" = true ] && exit 0
STUB_UID=0 exec "$@"
STUB
chmod +x "$bin"/*
for tool in grep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

all=$(sed -n "/^packages='/,/^'/p" "$script" | awk 'NF >= 2 && $1 ~ /^(run|test|all)$/ { print $2 }')
run_set=$(sed -n "/^packages='/,/^'/p" "$script" | awk '$1 == "run" { print $2 }')
printf '%s\n' $all > "$scratch/known"

# install-deps SET with uid UID and the installed packages; status in $status.
try() {
  : > "$scratch/apt"
  status=0
  STUBS=$scratch STUB_UID=$2 PDOS_APT_LISTS=$scratch/lists PATH=$bin \
    sh "$script" "$1" > "$scratch/out" 2> "$scratch/err" < /dev/null || status=$?
}

# Everything installed: no apt at all, status 0, silent.
printf '%s\n' $all > "$scratch/installed"
try all 0
[ "$status" -eq 0 ] || fail "nothing missing: status $status"
[ ! -s "$scratch/apt" ] || fail "nothing missing: apt was asked: $(cat "$scratch/apt")"
[ ! -s "$scratch/out" ] && [ ! -s "$scratch/err" ] || fail "nothing missing: not silent"

# As root with two missing and no package lists: update, then install both.
printf '%s\n' $all | grep -vx 'lintian' | grep -vx 'libzstd-dev' > "$scratch/installed"
try all 0
[ "$status" -eq 0 ] || fail "as root: status $status"
want="apt-get -q update (uid 0)
apt-get -q install -y --no-install-recommends libzstd-dev lintian (uid 0)"
[ "$(cat "$scratch/apt")" = "$want" ] || fail "as root: apt was asked: $(cat "$scratch/apt")"

# The run set does not ask for what only the others need.
touch "$scratch/lists/x_Packages"
try run 0
[ "$(cat "$scratch/apt")" = "apt-get -q install -y --no-install-recommends libzstd-dev (uid 0)" ] ||
  fail "run set: apt was asked: $(cat "$scratch/apt")"
for p in $run_set; do
  printf '%s\n' $all | grep -qx "$p" || fail "run set: $p is not in the list"
done

# Not root, with sudo: through sudo (the package lists are there).
try all 1000
[ "$(cat "$scratch/apt")" = "apt-get -q install -y --no-install-recommends libzstd-dev lintian (uid 0)" ] ||
  fail "with sudo: apt was asked: $(cat "$scratch/apt")"

# Neither root nor sudo: the one line to run, status 1, no apt.
rm "$bin/sudo"
try all 1000
[ "$status" -eq 1 ] || fail "no sudo: status $status"
[ ! -s "$scratch/apt" ] || fail "no sudo: apt was asked"
grep -qx '  apt-get update && apt-get install -y libzstd-dev lintian' "$scratch/err" ||
  fail "no sudo: no apt line on stderr: $(cat "$scratch/err")"

try bogus 0
[ "$status" -eq 2 ] || fail "unknown set: status $status"

if [ "$failures" -ne 0 ]; then
  echo "$failures install-deps check(s) failed"
  exit 1
fi
echo "install-deps checks passed"
