#include "platform/runtime/error.h"
