#version 330 core
// queue: 2000
// blend: opaque
// cull: off
// default _HighlightRectangle: -1 -1 -1 -1
// default ProjectionExtra: 0 0 0 100
// default HighlightColor: 0 0 0 0
// _HighlightRectangle (u min, v min, u max, v max) gets a yellow frame.
precision mediump float;
in vec2 v_UV;
in vec2 v_Board;
uniform sampler2D _MainTex;
uniform vec4 _HighlightRectangle;
out vec4 fragColor;
void main() {
  vec4 c = texture(_MainTex, v_UV);
  vec4 r = _HighlightRectangle;
  const float w = 0.006;
  bool inside = v_Board.x >= r.x - w && v_Board.x <= r.z + w && v_Board.y >= r.y - w && v_Board.y <= r.w + w;
  bool core = v_Board.x > r.x && v_Board.x < r.z && v_Board.y > r.y && v_Board.y < r.w;
  if (r.z > r.x && inside && !core) c.rgb = vec3(1.0, 0.85, 0.1);
  fragColor = vec4(c.rgb, 1.0);
}
