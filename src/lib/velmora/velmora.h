#pragma once

#define __VELMORA_INSIDE__

#include <velmora/velmora-visibility.h>
#include <velmora/velmora-version.h>
#include <velmora/velmora-enum-types.h>
/* engine */
#include <velmora/velmora-init.h>
#include <velmora/velmora-threaded-object.h>
#include <velmora/velmora-player.h>
#include <velmora/velmora-stream.h>
#include <velmora/velmora-video-stream.h>
#include <velmora/velmora-audio-stream.h>
#include <velmora/velmora-subtitle-stream.h>
#include <velmora/velmora-stream-list.h>
/* media model */
#include <velmora/velmora-marker.h>
#include <velmora/velmora-timeline.h>
#include <velmora/velmora-media-item.h>
#include <velmora/velmora-queue.h>
#include <velmora/velmora-enhancer-proxy.h>
#include <velmora/velmora-enhancer-proxy-list.h>
/* enhancers */
#include <velmora/velmora-harvest.h>
#include <velmora/velmora-extractable.h>
#include <velmora/velmora-playlistable.h>
#include <velmora/velmora-reactable.h>
/* features */
#include <velmora/velmora-feature.h>
#include <velmora/features/discoverer/velmora-discoverer.h>
#include <velmora/features/server/velmora-server.h>

#undef __VELMORA_INSIDE__
