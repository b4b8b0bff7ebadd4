/* Velmora sink plug-in: what importer modules and context handlers build on. */
#pragma once

#define __GST_VELMORA_INSIDE__

#include "gstgtkutils.h"
#include "gstvelmoracontexthandler.h"
#include "gstvelmoraexport.h"
#include "gstvelmoraimporter.h"
#include "gstvelmoraimportermodule.h"

#undef __GST_VELMORA_INSIDE__
