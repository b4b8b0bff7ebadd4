#pragma once

#define __VELMORA_GTK_INSIDE__

#include <gtk/gtk.h>
#include <velmora/velmora.h>

#include <velmora-gtk/velmora-gtk-visibility.h>
/* containers, utilities, AV base, audio widget, overlays, video widget */
#include <velmora-gtk/velmora-gtk-enum-types.h>
#include <velmora-gtk/velmora-gtk-utils.h>
#include <velmora-gtk/velmora-gtk-container.h>
#include <velmora-gtk/velmora-gtk-lead-container.h>
#include <velmora-gtk/velmora-gtk-av.h>
#include <velmora-gtk/velmora-gtk-audio.h>
#include <velmora-gtk/velmora-gtk-video.h>
#include <velmora-gtk/velmora-gtk-billboard.h>
#include <velmora-gtk/velmora-gtk-status.h>
#include <velmora-gtk/velmora-gtk-buffering-paintable.h>
#include <velmora-gtk/velmora-gtk-buffering-animation.h>
#include <velmora-gtk/velmora-gtk-video-placeholder.h>
/* seek bar, title header and title label */
#include <velmora-gtk/velmora-gtk-seek-bar.h>
#include <velmora-gtk/velmora-gtk-title-label.h>
#include <velmora-gtk/velmora-gtk-title-header.h>
/* simple controls, extra menu button, stream check button, action buttons */
#include <velmora-gtk/velmora-gtk-extra-menu-button.h>
#include <velmora-gtk/velmora-gtk-simple-controls.h>
#include <velmora-gtk/velmora-gtk-next-item-button.h>
#include <velmora-gtk/velmora-gtk-previous-item-button.h>
#include <velmora-gtk/velmora-gtk-toggle-fullscreen-button.h>
#include <velmora-gtk/velmora-gtk-toggle-play-button.h>

#undef __VELMORA_GTK_INSIDE__
