#include "engine/crypto.h"
