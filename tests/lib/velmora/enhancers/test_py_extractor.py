# An extractable enhancer in Python: "test-py://x?target=URI&title=T" plays
# URI with the title T; "raise=1" raises, "empty=1" fills nothing.
import os

import gi

gi.require_version("GLib", "2.0")
gi.require_version("Gst", "1.0")
gi.require_version("Velmora", "0.0")
from gi.repository import GLib, GObject, Gst, Velmora  # noqa: E402


class TestPyExtractor(GObject.Object, Velmora.Extractable):
    __gtype_name__ = "TestPyExtractor"

    note = GObject.Property(type=str, default="none",
                            flags=GObject.ParamFlags.READWRITE | Velmora.EnhancerParamFlags.LOCAL)

    def do_extract(self, uri, harvest, cancellable):
        query = GLib.Uri.parse_params(uri.get_query() or "", -1, "&", GLib.UriParamsFlags.NONE)
        if "raise" in query:
            raise GLib.Error("Python extractor was asked to raise")
        if "empty" in query:
            return True
        harvest.fill_with_bytes("text/x-uri", GLib.Bytes.new(query["target"].encode()))
        if "title" in query:
            value = GObject.Value(str, query["title"])
            harvest.tags_add_value(Gst.TAG_TITLE, value)
        harvest.toc_add(Gst.TocEntryType.CHAPTER, "Python chapter", 0.0, -1.0)
        return True


if os.environ.get("VELMORA_TEST_LOAD_LOG"):
    with open(os.environ["VELMORA_TEST_LOAD_LOG"], "a") as log:
        log.write("test_py_extractor\n")
