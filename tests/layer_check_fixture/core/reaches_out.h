#pragma once

#include "../../tests/support/world.h"
