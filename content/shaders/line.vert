#version 330 core
// Glowing line band. Each segment p1-p2 (d = p2 - p1) arrives as four vertices with uv channel 0 =
// (direction, code): (p1, d, 1), (p1, -d, -1), (p2, d, -1.25), (p2, -d, 1.25). The band's side is
// cross(direction, towards camera), so the two vertices of an end fall on opposite sides; |code| > 1.1
// marks the far end and the sign of the code, read with that, gives the across coordinate for the glow.
in vec3 a_Position;
in vec4 a_Color;
in vec4 a_UV0;
in mat4 i_Model;
uniform mat4 _ViewProjection;
uniform vec4 _CameraPosition;
uniform float _LaserScale;
uniform float _Width;
out vec4 v_Color;
out float v_Across;
void main() {
  vec4 world = i_Model * vec4(a_Position, 1.0);
  vec3 dir = mat3(i_Model) * a_UV0.xyz;
  vec3 to_cam = _CameraPosition.xyz - world.xyz;
  vec3 side = cross(dir, to_cam);
  float len = length(side);
  side = len > 1e-8 ? side / len : vec3(0.0);
  float code = a_UV0.w;
  float far_end = step(1.1, abs(code));
  v_Across = sign(code) * (1.0 - 2.0 * far_end);
  v_Color = a_Color;
  world.xyz += side * (_Width * _LaserScale);
  gl_Position = _ViewProjection * world;
}
