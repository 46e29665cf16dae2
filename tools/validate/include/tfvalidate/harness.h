// The validator's harness: the checker (tfvalidate/checker.h), a host observer that checks every process
// call, and the rig (tfvalidate/rig.h) that drives instances of one library with programmed inputs. The
// groups of the validator and the fuzz target are built on these.
#pragma once

#include "tfvalidate/checker.h"
#include "tfvalidate/rig.h"
