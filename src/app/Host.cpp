/*
 * Defines the one host pointer the engine shares, null at start.
 */
#include "app/Host.h"

IHost* theHost = nullptr;
