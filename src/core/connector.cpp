#include "core/connector.h"

#include "core/geometry_object.h"

namespace fab {

void Connector::Awake() { geom_obj = node()->GetComponentInParent<GeometryObject>(true); }

REGISTER_COMPONENT(OutputConnector);
REGISTER_COMPONENT(InputConnector);

}  // namespace fab
