#!/usr/bin/env bash
# Sourced: InstallMissing [APT-OPTION...] PKG... installs those of the Debian packages that are not
# installed yet; arguments beginning with - go to apt-get install (--no-install-recommends).
InstallMissing() {
    local missing=() options=() pkg sudo=""
    for pkg in "$@"; do
        if [[ "$pkg" == -* ]]; then
            options+=("$pkg")
        elif ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}" >&2
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}
