#version 330 core
// Outline shell: the mesh pushed out along its normals by a fixed world width; drawn with front faces
// culled, so only the rim beyond the object shows.
in vec3 a_Position;
in vec3 a_Normal;
in mat4 i_Model;
uniform mat4 _ViewProjection;
uniform float _OutlineWidth;
void main() {
  vec4 world = i_Model * vec4(a_Position, 1.0);
  vec3 n = normalize(mat3(i_Model) * a_Normal);
  world.xyz += n * _OutlineWidth;
  gl_Position = _ViewProjection * world;
}
