#!/usr/bin/python3
# The enhancer API from Python through the typelib: the check, the proxies
# of the test enhancers, and a fixture played through the Python extractor
# inside this Python program.
import os
import sys
import urllib.parse

import gi

gi.require_version("Gst", "1.0")
gi.require_version("Velmora", "0.0")
from gi.repository import GLib, Gst, Velmora  # noqa: E402

Velmora.init(None)
print("TAP version 14")

cases = [
    (Velmora.Extractable, "test-py", None, True, "Python Extractor"),
    (Velmora.Extractable, "https", "www.example.com", True, "Test Extractor"),
    (Velmora.Extractable, "https", None, False, None),
    (Velmora.Playlistable, "test-extract", None, False, None),
]
failed = 0
for n, (iface, scheme, host, expected, name) in enumerate(cases, 1):
    result = Velmora.enhancer_check(iface.__gtype__, scheme, host)
    ok = tuple(result) == (expected, name)
    failed += not ok
    print(f"{'ok' if ok else 'not ok'} {n} check {scheme}://{host} -> {tuple(result)}")

proxies = Velmora.get_global_enhancer_proxies()
names = [proxies.get_item(i).props.friendly_name for i in range(proxies.get_n_items())]
ok = "Python Extractor" in names and "Broken" not in names
failed += not ok
print(f"{'ok' if ok else 'not ok'} {len(cases) + 1} global proxies {names}")

# Play a fixture through the Python extractor, with its title.
player = Velmora.Player.new()
for setter in (player.set_video_sink, player.set_audio_sink):
    sink = Gst.ElementFactory.make("fakesink", None)
    sink.props.sync = True
    setter(sink)
fixture = os.path.join(os.environ["VELMORA_FIXTURES_DIR"], "tone.ogg")
target = urllib.parse.quote(GLib.filename_to_uri(fixture, None), safe="")
item = Velmora.MediaItem.new(f"test-py://x?target={target}&title=Python%20program")
player.get_queue().add_item(item)
errors = []
player.connect("error", lambda _p, error, _d: errors.append(error.message))
player.play()

loop = GLib.MainLoop()
deadline = GLib.get_monotonic_time() + 60 * 1000000


def check():
    done = item.get_title() == "Python program" and player.get_state() == Velmora.PlayerState.PLAYING
    if done or errors or GLib.get_monotonic_time() > deadline:
        loop.quit()
        return False
    return True


GLib.timeout_add(50, check)
loop.run()
ok = item.get_title() == "Python program" and not errors
failed += not ok
print(f"{'ok' if ok else 'not ok'} {len(cases) + 2} played through the Python extractor {errors}")
player.stop()
print(f"1..{len(cases) + 2}")
sys.exit(1 if failed else 0)
