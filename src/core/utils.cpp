/*
 * Forwards destruction to the engine out of line, so that the header gets by with forward
 * declarations of the engine types.
 */
#include "core/utils.h"

#include "engine/component.h"
#include "engine/node.h"
#include "engine/object.h"

namespace fab {

void DestroyExtensions::DestroyGameObject(engine::Node* node) { engine::Destroy(node); }
void DestroyExtensions::DestroyComponent(engine::Component* component) { engine::Destroy(component); }
void DestroyExtensions::DestroyTexture(engine::Object* texture) { engine::Destroy(texture); }

}  // namespace fab
