#pragma once

#define __VELMORA_INSIDE__

#include <velmora/velmora-visibility.h>
#include <velmora/velmora-version.h>
#include <velmora/velmora-enum-types.h>
/* engine */
/* media model */
#include <velmora/velmora-marker.h>
#include <velmora/velmora-timeline.h>
#include <velmora/velmora-media-item.h>
#include <velmora/velmora-queue.h>
#include <velmora/velmora-enhancer-proxy.h>
#include <velmora/velmora-enhancer-proxy-list.h>

#undef __VELMORA_INSIDE__
