#!/usr/bin/env bash
# The Windows side: builds kvconfigd.dll, utilsdll.dll, kvconfig.exe and the test programs with
# MinGW-w64 from nothing, checks what the DLLs export and import, and runs the whole unit suite
# through ctest under Wine (the toolchain file makes Wine the programs' emulator), in a scratch
# Wine prefix made for this run. What ctest cannot do stays here: the dependencies and the
# exchange with the Linux build.
#
# The dependencies are built here from Debian's own packages and kept between runs in
# KVCONFIG_WIN_DEPS_DIR (default build-windeps): TinyXML from Debian's source package with
# Debian's patches, GoogleTest from /usr/src/googletest.
#
# When a Linux build of the tool is at hand (KVCONFIG_BUILD_DIR, default build), a configuration
# exported with a password on one side is imported with it on the other, both ways, and the
# registry contents are compared.
#
# Ends with "windows leg: N tests under Wine, K skipped"; exits non-zero when anything fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${KVCONFIG_WIN_BUILD_DIR:-$root/build-win}"
deps="${KVCONFIG_WIN_DEPS_DIR:-$root/build-windeps}"
linux_build="${KVCONFIG_BUILD_DIR:-$root/build}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs=$(nproc)
# The loader and server on PATH, else where Debian's wine64 puts them.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
started=$(date +%s)

say() { printf 'windows.sh: %s\n' "$*"; }
die() {
  printf 'windows.sh: %s\n' "$*" >&2
  exit 1
}

# ---- packages: the build's and the test legs' (MinGW, Wine), from their one list ----
"$root/scripts/setup.sh" --test

# ---- dependencies, cached in $deps ----
prefix="$deps/prefix"
mkdir -p "$deps"
toolchain_id=$(sha256sum "$toolchain" | cut -c1-16)

# A private apt state whose source list is the machine's own, turned into deb-src entries: the
# machine's apt configuration is left as it is.
fetch_tinyxml_source() {
  local apt="$deps/apt" out="$1"
  rm -rf "$apt"
  mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  : >"$apt/sources.list"
  local found=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    found=1
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -e 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >>"$apt/sources.list"
    found=1
  done
  [ $found -eq 1 ] || die "no Debian source list on this machine to fetch TinyXML's source from"
  local opts=(-o "Dir::State=$apt/state" -o "Dir::Cache=$apt/cache"
              -o "Dir::Etc::SourceList=$apt/sources.list"
              -o "Dir::Etc::SourceParts=$apt/sources.list.d")
  apt-get "${opts[@]}" update -qq >"$deps/apt-update.log" 2>&1 ||
    die "apt-get update (private state) failed; see $deps/apt-update.log"
  mkdir -p "$out"
  (cd "$out" && apt-get "${opts[@]}" source --download-only tinyxml) >"$deps/apt-source.log" 2>&1 ||
    die "apt-get source tinyxml failed; see $deps/apt-source.log"
}

build_tinyxml() {
  local work="$deps/tinyxml"
  rm -rf "$work"
  fetch_tinyxml_source "$work/download"
  local dsc
  dsc=$(ls "$work"/download/tinyxml_*.dsc | head -n1)
  [ -n "$dsc" ] || die "no tinyxml .dsc was downloaded"
  # dpkg-source applies Debian's patches (the STL mode among them).
  dpkg-source -x "$dsc" "$work/source" >"$deps/dpkg-source.log" 2>&1 ||
    die "dpkg-source -x failed; see $deps/dpkg-source.log"
  mkdir -p "$work/obj" "$prefix/lib/pkgconfig" "$prefix/include"
  local src
  for src in tinyxml tinyxmlparser tinyxmlerror tinystr; do
    x86_64-w64-mingw32-g++-posix -O2 -DTIXML_USE_STL -c "$work/source/$src.cpp" \
      -o "$work/obj/$src.o"
  done
  rm -f "$prefix/lib/libtinyxml.a"
  x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libtinyxml.a" "$work"/obj/*.o
  cp "$work/source/tinyxml.h" "$work/source/tinystr.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/tinyxml.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: TinyXml
Description: TinyXML, Windows build from Debian's source package
Version: $(basename "$dsc" .dsc | sed -e 's/^tinyxml_//' -e 's/-.*//')
Libs: -L\${libdir} -ltinyxml
Cflags: -I\${includedir} -DTIXML_USE_STL
EOF
  basename "$dsc" >"$prefix/.tinyxml-$toolchain_id"
}

build_googletest() {
  rm -rf "$deps/googletest"
  cmake -S /usr/src/googletest -B "$deps/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
    >"$deps/googletest.log" 2>&1 &&
    cmake --build "$deps/googletest" -j"$jobs" >>"$deps/googletest.log" 2>&1 &&
    cmake --install "$deps/googletest" >>"$deps/googletest.log" 2>&1 ||
    die "GoogleTest did not build; see $deps/googletest.log"
  dpkg-query -W -f='${Version}' libgtest-dev >"$prefix/.googletest-$toolchain_id"
}

if [ -f "$prefix/.tinyxml-$toolchain_id" ] && [ -f "$prefix/lib/libtinyxml.a" ]; then
  say "TinyXML: cached ($(cat "$prefix/.tinyxml-$toolchain_id"))"
else
  say "TinyXML: building from Debian's source package"
  build_tinyxml
fi
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
if [ -f "$prefix/.googletest-$toolchain_id" ] &&
   [ "$(cat "$prefix/.googletest-$toolchain_id")" = "$gtest_version" ]; then
  say "GoogleTest: cached ($gtest_version)"
else
  say "GoogleTest: building $gtest_version"
  build_googletest
fi

# ---- the project, from nothing ----
rm -rf "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKVCONFIG_WINDEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVCONFIG_WERROR=ON -DKVCONFIG_BENCH=OFF >"$deps/configure.log" 2>&1 ||
  { cat "$deps/configure.log" >&2; die "configuring the Windows build failed"; }
cmake --build "$build" -j"$jobs"
bin="$build/bin"
built=$(date +%s)
say "built in $((built - started)) s"

# ---- what the DLLs export and import ----
failures=()
objdump=x86_64-w64-mingw32-objdump
exports=$($objdump -p "$bin/kvconfigd.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' |
  sort | tr '\n' ' ')
if [ "$exports" = "AdvancedOp ExportPLRList ExportToXml ImportFromXml " ]; then
  say "kvconfigd.dll exports exactly: $exports"
else
  failures+=("kvconfigd.dll exports '$exports', not the four functions")
fi
# Only DLLs that every Windows has, and our own two.
system_dlls='^(kernel32|advapi32|shlwapi|bcrypt|crypt32|msvcrt|user32|shell32|ws2_32|ole32|api-ms-win-.*|utilsdll|kvconfigd)\.dll$'
for file in "$bin"/*.dll "$bin"/*.exe; do
  while read -r dll; do
    if ! printf '%s\n' "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system_dlls"; then
      failures+=("$(basename "$file") imports $dll, which is not a system DLL")
    fi
  done < <($objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
say "imports of $(ls "$bin"/*.dll "$bin"/*.exe | wc -l) files checked: system DLLs only"

# ---- a scratch Wine prefix for this run ----
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvconfig-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
"$wine" wineboot -i >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log" >&2; die "wineboot failed"; }
"$wineserver" -w
say "Wine prefix ready ($("$wine" --version 2>/dev/null || echo wine))"
# One Wine server for the whole run with the prefix's services started once: every case runs
# as a program of its own, and each would otherwise start them again (seconds each).
"$wineserver" -p
"$wine" wineboot >/dev/null 2>&1 || true

# The Windows programs of the checks below, as ctest runs them: a start that Wine fails before
# the program prints anything is made again (cmake/wine_run.sh says so on stderr).
wine_run() { "$root/cmake/wine_run.sh" "$wine" "$@"; }

# Windows paths of Unix files: Wine's drive Z: is the root of the file system.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# ---- the test programs, through ctest ----
# The toolchain file makes Wine the programs' emulator: ctest lists every case under Wine and
# runs each as it does on Linux. A case that cannot hold here skips itself and says why.
ctest_status=0
ctest --test-dir "$build" -j"$jobs" --output-on-failure --no-tests=error 2>&1 | tee "$build/ctest.log" ||
  ctest_status=$?
[ $ctest_status -eq 0 ] || failures+=("ctest under Wine failed (log: $build/ctest.log)")
# Every skipped case with its reason, from ctest's record of the outputs.
skipped_cases() {
  awk '{ sub(/\r$/, "") }
       /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = "" }
       /: Skipped$/ { getline reason; sub(/\r$/, "", reason) }
       /^<end of output>$/ { if (reason != "") printf "  %s: %s\n", name, reason; reason = "" }' \
    "$build/Testing/Temporary/LastTest.log"
}
skips=$(skipped_cases)
# Starts that Wine failed before the program wrote anything, each started again by wine_run.sh.
restarts=$(grep -c '^wine_run: Wine ended' "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true)
if [ "${restarts:-0}" -gt 0 ]; then
  say "Wine failed $restarts start(s) before the program wrote anything; each was started again:"
  grep '^wine_run: Wine ended' "$build/Testing/Temporary/LastTest.log" | sed 's/^/  /'
fi
# ctest's line per case: "Passed" or "***Failed" and the like for a case run, "***Skipped"
# and "***Not Run" for the others.
under_wine=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$build/ctest.log" | grep -vcE '\*\*\*(Skipped|Not Run)' || true)
skip_count=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$build/ctest.log" | grep -cE '\*\*\*Skipped' || true)
if [ -n "$skips" ]; then
  say "skipped under Wine, with their reasons:"
  printf '%s\n' "$skips"
fi
linux_total=$(ctest --test-dir "$linux_build" -N 2>/dev/null | sed -n 's/^Total Tests: //p' || true)
if [ -n "$linux_total" ] && [ "$linux_total" -gt 0 ]; then
  say "$under_wine cases under Wine for the Linux suite's $linux_total: $((100 * under_wine / linux_total))%"
fi

# ---- the tool ----
tool() { (cd "$scratch" && wine_run "$bin/kvconfig.exe" "$@"); }
expect_status() {
  local want=$1 what=$2 got=0
  shift 2
  "$@" >"$scratch/out" 2>"$scratch/err" || got=$?
  if [ "$got" != "$want" ]; then
    failures+=("$what: exit status $got, expected $want ($(head -c 300 "$scratch/err"))")
    return 1
  fi
}
fixtures="$root/tests/fixtures"

# ---- the public header and the C example ----
# The header pulls in no Windows header; the example (examples/c-caller) is built with MinGW
# against the installed package (find_package(kvconfigd)) and run under Wine: an import of the
# example configuration, then the installer export into a skeleton file.
c_caller() {
  local c="$scratch/c-caller" status=0
  mkdir -p "$c"
  printf '#include <kvconfigd.h>\n#ifdef _WINDOWS_\n#error kvconfigd.h includes windows.h\n#endif\n' >"$c/header.c"
  x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$root/include" \
    -fsyntax-only "$c/header.c" 2>"$c/header.err" ||
    failures+=("kvconfigd.h in C99 with MinGW: $(head -c 300 "$c/header.err")")
  cmake --install "$build" --prefix "$c/stage" >"$c/install.log" 2>&1 ||
    { failures+=("cmake --install of the Windows build failed"); return; }
  cmake -S "$root/examples/c-caller" -B "$c/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dkvconfigd_DIR="$c/stage/lib/cmake/kvconfigd" -DCMAKE_C_FLAGS=-Werror >"$c/build.log" 2>&1 &&
    cmake --build "$c/build" >>"$c/build.log" 2>&1 ||
    { failures+=("examples/c-caller did not build with MinGW: $(tail -c 600 "$c/build.log")"); return; }
  # The toolchain may put programs in a folder of their own: the DLLs go beside the program.
  local exe
  exe=$(find "$c/build" -name c-caller.exe | head -n 1)
  [ -n "$exe" ] || { failures+=("examples/c-caller: no c-caller.exe was built"); return; }
  cp "$c/stage/bin/"*.dll "$(dirname "$exe")/"
  # The example client registry installs the endpoint-control component.
  expect_status 0 "c-caller: the example client registry" tool reg import "$(winpath "$root/examples/client_registry.reg")" || return
  printf 'example-password\n' >"$c/password"
  (cd "$c" && wine_run "$exe" "$(winpath "$root/examples/tallowin_configuration.xml")" \
    "$(winpath "$c/skeleton.xml")" "$(winpath "$c/password")") >"$c/out" 2>"$c/err" || status=$?
  tr -d '\r' <"$c/out" | sed 's/^/windows.sh: c-caller: /'
  [ $status -eq 0 ] || failures+=("c-caller under Wine exited with $status ($(head -c 300 "$c/err"))")
}
c_caller

# ---- the tool's readers while imports run ----
# Four processes import files whose auth_users trees differ and export the key above that tree
# with reg export, in turns. Every command must succeed. The real registry has no transactions: an import writes
# its tree key by key, and the walk starts again only when a key it read changed or went away
# under it; so an export shows a state the registry was in, which is counted against the trees
# the imports leave whole.
tool_reads() {
  # The export is of KV_ESNAC, which the imports never delete: auth_users itself is gone for a
  # moment while an import replaces it, and a walk that starts then rightly finds no such key.
  local t="$scratch/reads" key='HKLM\software\Quillmar\Tallowin\KV_ESNAC'
  local tree k v w r whole=0 exports=0
  mkdir -p "$t"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\components\\10]\r\n"installed"=dword:00000001\r\n"enabled"=dword:00000001\r\n' >"$t/component.reg"
  expect_status 0 "reads: component key" tool reg import "$(winpath "$t/component.reg")" || return
  for tree in 0 1 2 3; do
    {
      printf '<?xml version="1.0" encoding="UTF-8" ?>\n<tallowin_configuration>\n<endpoint_control>\n<auth_users>\n'
      printf '<value key="" name="tree" type="4" data="%d" />\n' "$tree"
      for ((k = 0; k < 10 + 5 * tree; k++)); do
        for v in 0 1 2 3; do
          printf '<value key="t%d\\group%d" name="v%d" type="1" data="tree %d key %d" />\n' "$tree" "$k" "$v" "$tree" "$k"
        done
      done
      printf '</auth_users>\n</endpoint_control>\n</tallowin_configuration>\n'
    } >"$t/tree$tree.xml"
    expect_status 0 "reads: import of tree $tree" tool import "$(winpath "$t/tree$tree.xml")" || return
    expect_status 0 "reads: export of tree $tree" tool reg export "$(winpath "$t/state$tree.reg")" "$key" || return
  done
  for w in 0 1 2 3; do
    : >"$t/batch$w"
    for r in 0 1 2 3 4; do
      printf "import '%s'\nreg export '%s' '%s'\n" "$(winpath "$t/tree$(((w + r) % 4)).xml")" \
        "$(winpath "$t/w${w}r$r.reg")" "$key" >>"$t/batch$w"
    done
  done
  local pids=()
  for w in 0 1 2 3; do
    tool batch "$(winpath "$t/batch$w")" >"$t/out$w" 2>"$t/err$w" &
    pids+=($!)
  done
  for w in 0 1 2 3; do
    wait "${pids[$w]}" || failures+=("reads: batch $w exited with $? ($(head -c 300 "$t/err$w"))")
    [ -s "$t/err$w" ] && failures+=("reads: batch $w: $(head -c 300 "$t/err$w")")
    for r in 0 1 2 3 4; do
      exports=$((exports + 1))
      for tree in 0 1 2 3; do
        if cmp -s "$t/w${w}r$r.reg" "$t/state$tree.reg"; then
          whole=$((whole + 1))
          break
        fi
      done
    done
  done
  say "reads: 4 processes, 40 commands; $whole of $exports exports show one import's tree whole"
}
tool_reads

# ---- a password-protected configuration, Linux to Wine and back ----
# The protected texts of an exported file are opened (and the registry-tree one made) with the
# Linux build's own encrypt_buffer and decrypt_buffer, so that a ciphertext made under Wine is
# seen to open on Linux.
linux_tool="$linux_build/tools/kvconfig/kvconfig"
linux_utils="$linux_build/platform/utilsdll/libutilsdll.so"
cipher() {
  python3 - "$linux_utils" "$@" <<'PY'
import ctypes, re, sys
lib = ctypes.CDLL(sys.argv[1])
password = open(sys.argv[3], encoding="utf-8").readline().rstrip("\r\n")
pw = ctypes.create_string_buffer(password.encode("utf-16-le") + b"\0\0")
if sys.argv[2] == "seal":  # the registry-string form of a text: its UTF-16LE bytes
    data = sys.argv[4].encode("utf-16-le")
    out = ctypes.create_string_buffer(len(data) + 28)
    size = ctypes.c_uint32(len(out))
    assert lib.encrypt_buffer(data, len(data), out, ctypes.byref(size), pw) == 0
    print("EncX " + out.raw[: size.value].hex().upper())
else:  # every protected text of a file, opened: element texts and registry-tree strings
    for hex_text in re.findall(r"EncX ([0-9A-F]+)", open(sys.argv[4], encoding="utf-8").read()):
        data = bytes.fromhex(hex_text)
        out = ctypes.create_string_buffer(len(data))
        size = ctypes.c_uint32(len(out))
        if lib.decrypt_buffer(data, len(data), out, ctypes.byref(size), pw) != 0:
            print("does not open")
            continue
        plain = out.raw[: size.value]
        print(repr(plain))
PY
}
# Registry contents compared without the stored form of protected strings (a machine's own).
masked() { sed -E 's/"KVPROT1:[0-9A-Fa-f]+"/"<protected on this machine>"/g'; }
# Documents compared without the ciphertexts (fresh nonces every time).
masked_xml() { sed -E 's/EncX [0-9A-F]+/EncX <ciphertext>/g'; }

# Imports file with the password into Wine's registry, emptied first (the component key
# only), and exports the client's keys to reg.
wine_fresh_import() {
  wine_run reg delete 'HKLM\software\Quillmar' /f >/dev/null 2>&1 || true
  expect_status 0 "exchange: Wine component key" tool reg import "$(winpath "$x/component.reg")" || return 1
  expect_status 0 "exchange: Wine import of $(basename "$1")" wine_tool import "$(winpath "$1")" || return 1
  tool reg export - >"$2" 2>"$x/err" || { failures+=("exchange: Wine reg export failed"); return 1; }
}
same_registry() {
  if diff <(masked <"$1") <(masked <"$2") >"$x/diff"; then
    say "exchange: $3: the same registry content ($(grep -c '^"' "$1") values)"
  else
    failures+=("exchange: $3: the registries differ: $(head -c 600 "$x/diff")")
  fi
}

exchange() {
  local x="$scratch/exchange" linux_status=0
  mkdir -p "$x"
  # A password that is not ASCII: both sides derive the key from the same UTF-16LE bytes.
  printf 'P\xc3\xa4sswort-7\n' >"$x/password"
  printf 'wrong\n' >"$x/wrong"
  local secret
  secret=$(cipher seal "$x/password" "$(printf 'S\xc3\xa9cret-1 \xe2\x82\xac')") || { failures+=("exchange: cannot seal the seed secret"); return; }
  # The seed: the import fixture with a protected registry-tree string and a cloud token.
  sed -e "s|<auth_users>|<auth_users>\n            <value key=\"\" name=\"secret\" type=\"1\" enc=\"1\" data=\"$secret\" />|" \
      -e 's|<skyhold>|<skyhold>\n            <cloud_token>token-123</cloud_token>|' \
      "$fixtures/import/full_section.xml" >"$x/seed.xml"
  linux() { KVCONFIG_LOG_FILE="$x/linux.log" "$linux_tool" --registry "$x/$1.db" --password-file "$x/password" "${@:2}"; }
  wine_tool() { tool --password-file "$(winpath "$x/password")" "$@"; }
  # The endpoint-control component is installed on both sides (else nothing is exported).
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\components\\10]\r\n"installed"=dword:00000001\r\n"enabled"=dword:00000001\r\n' >"$x/component.reg"

  # Linux: seed, then the installer export with the password.
  linux a reg import "$x/component.reg" >"$x/out" 2>&1 || linux_status=$?
  linux a import "$x/seed.xml" >>"$x/out" 2>&1 || linux_status=$?
  cp "$fixtures/export/caller_config.xml" "$x/linux.xml"
  linux a op export-install "$x/linux.xml" >>"$x/out" 2>&1 || linux_status=$?
  [ $linux_status -eq 0 ] || { failures+=("exchange: the Linux side failed: $(cat "$x/out")"); return; }
  grep -q 'name="secret"' "$x/linux.xml" || failures+=("exchange: the Linux export has no protected subtree value")

  # The Linux file imported with the password on both sides: the same registry content.
  linux c reg import "$x/component.reg" >"$x/out" 2>&1 && linux c import "$x/linux.xml" >>"$x/out" 2>&1 &&
    linux c reg export - >"$x/linux_c.reg" 2>>"$x/out" ||
    { failures+=("exchange: the Linux import of its own file failed: $(cat "$x/out")"); return; }
  grep -q '^"secret"="KVPROT1:' "$x/linux_c.reg" ||
    failures+=("exchange: the protected subtree value did not arrive on Linux")
  wine_fresh_import "$x/linux.xml" "$x/wine_1.reg" || return
  same_registry "$x/linux_c.reg" "$x/wine_1.reg" "Linux export (password) -> Wine import"
  # The same with the password in KVCONFIG_PASSWORD (Wine hands a UTF-8 locale's environment to
  # the program as UTF-16).
  wine_run reg delete 'HKLM\software\Quillmar' /f >/dev/null 2>&1 || true
  tool reg import "$(winpath "$x/component.reg")" >/dev/null 2>&1 || true
  LC_ALL=C.UTF-8 KVCONFIG_PASSWORD="$(head -n1 "$x/password")" tool import "$(winpath "$x/linux.xml")" \
    >/dev/null 2>"$x/err" || failures+=("exchange: import with KVCONFIG_PASSWORD: $(cat "$x/err")")
  tool reg export - >"$x/wine_env.reg" 2>/dev/null || true
  diff <(masked <"$x/wine_1.reg") <(masked <"$x/wine_env.reg") >/dev/null ||
    failures+=("exchange: the password from KVCONFIG_PASSWORD gives another registry content")

  # Wine: the installer export with the password; its protected texts open on Linux.
  cp "$fixtures/export/caller_config.xml" "$x/wine.xml"
  expect_status 0 "exchange: Wine installer export" wine_tool op export-install "$(winpath "$x/wine.xml")" || return
  cipher open "$x/password" "$x/linux.xml" | sort >"$x/linux.plain"
  cipher open "$x/password" "$x/wine.xml" | sort >"$x/wine.plain"
  if [ -s "$x/wine.plain" ] && ! grep -q 'does not open' "$x/wine.plain" && cmp -s "$x/linux.plain" "$x/wine.plain"; then
    say "exchange: the $(wc -l <"$x/wine.plain") protected texts of Wine's export open on Linux as Linux's own"
  else
    failures+=("exchange: protected texts: Linux $(tr '\n' ' ' <"$x/linux.plain"), Wine $(tr '\n' ' ' <"$x/wine.plain")")
  fi
  if ! diff <(masked_xml <"$x/linux.xml") <(masked_xml <"$x/wine.xml") >"$x/xml.diff"; then
    failures+=("exchange: the two exports differ beyond their ciphertexts: $(head -c 600 "$x/xml.diff")")
  fi

  # Wine's file imported with the password on both sides: the same registry content again.
  linux b reg import "$x/component.reg" >"$x/out" 2>&1 && linux b import "$x/wine.xml" >>"$x/out" 2>&1 &&
    linux b reg export - >"$x/linux_b.reg" 2>>"$x/out" ||
    { failures+=("exchange: the Linux import of Wine's file failed: $(cat "$x/out")"); return; }
  wine_fresh_import "$x/wine.xml" "$x/wine_2.reg" || return
  same_registry "$x/linux_b.reg" "$x/wine_2.reg" "Wine export (password) -> Linux import"

  # A wrong password opens nothing: the protected subtree does not arrive.
  wine_run reg delete 'HKLM\software\Quillmar' /f >/dev/null 2>&1 || true
  tool reg import "$(winpath "$x/component.reg")" >/dev/null 2>&1 || true
  tool --password-file "$(winpath "$x/wrong")" import "$(winpath "$x/linux.xml")" >/dev/null 2>&1 || true
  tool reg export - >"$x/wrong.reg" 2>/dev/null || true
  if grep -q '"secret"' "$x/wrong.reg"; then
    failures+=("exchange: a wrong password still brought the protected subtree value")
  fi
}
if [ -x "$linux_tool" ] && [ -f "$linux_utils" ]; then
  exchange
else
  say "no Linux build at $linux_build: the Linux/Wine exchange is left out"
fi

# ---- the outcome ----
ended=$(date +%s)
say "Windows leg: $((ended - started)) s (build $((built - started)) s, Wine $((ended - built)) s)"
status=0
if [ ${#failures[@]} -gt 0 ]; then
  printf 'windows.sh: FAILED: %s\n' "${failures[@]}" >&2
  status=1
else
  say "all passed"
fi
echo "windows leg: $under_wine tests under Wine, $skip_count skipped"
exit $status
