/*
 * Defines the process-wide debug switch, false until the entry sets it.
 */
#include "DebugMode.hpp"

bool debugMode = false;
