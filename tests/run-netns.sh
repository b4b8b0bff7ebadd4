#!/bin/sh
# Runs one test program in a private network namespace, so that servers and
# mDNS traffic of tests never reach the machine's own interfaces:
#
#   run-netns.sh PROGRAM [ARGS...]
#
# Inside there are "lo" and a link "vm0" (a dummy link, or one end of a veth
# pair where the kernel has no dummy driver) with 10.77.0.1/24, multicast on
# and the mDNS group routed through it. Root gets a plain network namespace;
# other users get one inside a user namespace. When no namespace can be made
# the run fails: these tests never fall back to the host's network.
# The program sees VELMORA_TEST_NETNS=1 and VELMORA_TEST_NETNS_ADDRESS.
set -u

if [ -z "${VELMORA_TEST_NETNS_HOST:-}" ]; then
  host_ns=$(readlink /proc/self/ns/net 2>/dev/null) || host_ns=unknown
  export VELMORA_TEST_NETNS_HOST="$host_ns"
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- "$0" "$@"
  else
    exec unshare --user --map-root-user --net -- "$0" "$@"
  fi
  echo "run-netns: cannot run unshare" >&2
  exit 1
fi

fail() {
  echo "run-netns: $*" >&2
  exit 1
}

own_ns=$(readlink /proc/self/ns/net 2>/dev/null) || fail "cannot read this process's network namespace"
[ "$own_ns" != "$VELMORA_TEST_NETNS_HOST" ] || fail "still in the host's network namespace"

ip=$(command -v ip || echo /usr/sbin/ip)
[ -x "$ip" ] || [ -x "$(command -v "$ip" 2>/dev/null)" ] || fail "ip (iproute2) is missing"
"$ip" link set lo up || fail "cannot bring up lo"
# A dummy link where the kernel has the driver, else one end of a veth pair.
if ! "$ip" link add vm0 type dummy 2>/dev/null; then
  "$ip" link add vm0 type veth peer name vm1 || fail "cannot add a dummy or veth link"
  "$ip" link set vm1 up || fail "cannot bring up the veth peer"
fi
"$ip" link set vm0 multicast on || fail "cannot turn on multicast"
"$ip" addr add 10.77.0.1/24 dev vm0 || fail "cannot address the link"
"$ip" link set vm0 up || fail "cannot bring up the link"
"$ip" route add 224.0.0.0/4 dev vm0 || fail "cannot route multicast"

export VELMORA_TEST_NETNS=1
export VELMORA_TEST_NETNS_ADDRESS=10.77.0.1
exec "$@"
