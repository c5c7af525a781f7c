#!/usr/bin/env bash
# The main job on the default embedded registry store: builds the tool, imports the example
# client registry (.reg) and the example configuration file, exports the endpoint_control section
# back into a copy of the configuration file, and shows the registry and the exported section.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="${KVCONFIG_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVCONFIG_TESTS=OFF \
      -DKVCONFIG_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kvconfig >/dev/null
kvconfig="$build/tools/kvconfig/kvconfig"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The example's protected texts are keyed by this password (an example, not a secret).
printf 'example-password\n' >"$work/password"
chmod 600 "$work/password"

store=${KVCONFIG_REGISTRY:-${XDG_STATE_HOME:-$HOME/.local/state}/kvconfig/registry.db}
[ -n "${KVCONFIG_REGISTRY:-}" ] || [ "$(id -u)" -ne 0 ] || store=/var/lib/kvconfig/registry.db
echo "== registry store: $store"
echo "== reg import examples/client_registry.reg"
"$kvconfig" reg import "$root/examples/client_registry.reg"
echo "== import examples/tallowin_configuration.xml"
"$kvconfig" --password-file "$work/password" import "$root/examples/tallowin_configuration.xml"
echo "== the registry after the import (reg export -)"
"$kvconfig" reg export -
# The export appends endpoint_control to a file that holds the other modules' sections.
cat >"$work/exported.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8" ?>
<tallowin_configuration>
    <system>
        <ui>
            <language>en</language>
        </ui>
    </system>
</tallowin_configuration>
XML
echo "== op export-install (the installer export, with the subtrees)"
"$kvconfig" --password-file "$work/password" op export-install "$work/exported.xml"
echo "== the exported file"
cat "$work/exported.xml"
