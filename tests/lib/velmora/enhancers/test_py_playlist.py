# A playlistable enhancer in Python: "#PYLIST" documents, one URI a line.
import os

import gi

gi.require_version("Velmora", "0.0")
from gi.repository import GObject, Velmora  # noqa: E402


class TestPyPlaylist(GObject.Object, Velmora.Playlistable):
    __gtype_name__ = "TestPyPlaylist"

    def do_parse(self, uri, data, playlist, cancellable):
        for line in data.get_data().decode("utf-8", "replace").splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                playlist.append(Velmora.MediaItem.new(line))
        return True


if os.environ.get("VELMORA_TEST_LOAD_LOG"):
    with open(os.environ["VELMORA_TEST_LOAD_LOG"], "a") as log:
        log.write("test_py_playlist\n")
