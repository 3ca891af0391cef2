#include "pdd.h"
