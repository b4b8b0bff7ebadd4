#!/usr/bin/python3
# The widget library through GObject-Introspection: a Python program builds a
# video widget from a UI file with a Python subclass of VelmoraGtk.Container,
# plays a fixture and seeks through the "video." actions.
import os
import sys
import time

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gst", "1.0")
gi.require_version("Velmora", "0.0")
gi.require_version("VelmoraGtk", "0.0")
from gi.repository import GLib, GObject, Gst, Gtk, Velmora, VelmoraGtk  # noqa: E402


class Banner(VelmoraGtk.Container):
    __gtype_name__ = "TestBanner"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.adapted = []
        self.connect("adapt", lambda _, adapt: self.adapted.append(adapt))


UI = """
<interface>
  <object class="GtkWindow" id="window">
    <property name="default-width">640</property>
    <property name="default-height">360</property>
    <property name="child">
      <object class="VelmoraGtkVideo" id="video">
        <property name="fade-delay">500</property>
        <child type="overlay">
          <object class="TestBanner" id="banner">
            <property name="width-target">280</property>
            <property name="adaptive-height">10000</property>
            <property name="valign">start</property>
            <property name="halign">start</property>
            <child><object class="GtkLabel" id="label"><property name="label">Banner</property></object></child>
          </object>
        </child>
        <child type="fading-overlay">
          <object class="VelmoraGtkLeadContainer" id="controls">
            <property name="blocked-actions">toggle-play</property>
            <property name="valign">end</property>
            <child><object class="GtkButton"/></child>
          </object>
        </child>
      </object>
    </property>
  </object>
</interface>
"""


def wait_until(done, timeout=30):
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while not done():
        if time.monotonic() > deadline:
            return False
        context.iteration(False)
        time.sleep(0.005)
    return True


def check(condition, what):
    if not condition:
        print("not ok - " + what)
        sys.exit(1)
    print("# " + what)


def main():
    Gst.init(None)
    Velmora.init(None)
    Gtk.init()
    GObject.type_ensure(Banner)

    builder = Gtk.Builder.new_from_string(UI, -1)
    window = builder.get_object("window")
    video = builder.get_object("video")
    banner = builder.get_object("banner")
    check(isinstance(video, VelmoraGtk.Video) and isinstance(video, VelmoraGtk.Av), "video from UI file")
    check(video.get_fade_delay() == 500, "fade-delay property")
    check(builder.get_object("controls").get_blocked_actions()
          == VelmoraGtk.VideoActionMask.TOGGLE_PLAY, "flags from nicks")
    check(VelmoraGtk.get_player_from_ancestor(builder.get_object("label")) == video.get_player(),
          "player from ancestor")

    window.present()
    check(wait_until(lambda: banner.get_mapped()), "window shown")
    check(wait_until(lambda: banner.get_width() == 280), "width target as natural width (%d)" % banner.get_width())
    check(wait_until(lambda: banner.adapted == [True]), "adapt emitted to a Python handler")

    player = video.get_player()
    path = os.path.join(os.environ["VELMORA_FIXTURES_DIR"], "h264-aac.mp4")
    player.get_queue().add_item(Velmora.MediaItem.new(Gst.filename_to_uri(path)))
    video.activate_action("video.play", None)
    check(wait_until(lambda: player.get_state() == Velmora.PlayerState.PLAYING), "playing")
    video.activate_action("video.pause", None)
    check(wait_until(lambda: player.get_state() == Velmora.PlayerState.PAUSED), "paused")

    seeks = []
    player.connect("seek-done", lambda *_: seeks.append(True))
    video.activate_action("video.seek", GLib.Variant("d", 2.0))
    check(wait_until(lambda: seeks and abs(player.get_position() - 2.0) < 0.2), "seek through video.seek")

    window.destroy()
    print("ok 1 /introspection/video")
    return 0


if __name__ == "__main__":
    print("TAP version 13\n1..1")
    sys.exit(main())
