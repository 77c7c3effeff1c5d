/*
 * Registers the recording component and the test asset with the engine.
 */
#include "test_components.h"

REGISTER_COMPONENT(fabtest::Recorder);
REGISTER_ASSET(fabtest::TestAsset);
