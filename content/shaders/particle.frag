#version 330 core
// queue: 3100
// blend: additive
// cull: off
// default _Color: 1 1 1 1
precision mediump float;
in vec4 v_Color;
in vec2 v_UV;
uniform vec4 _Color;
out vec4 fragColor;
void main() {
  float r = length(v_UV);
  float a = smoothstep(1.0, 0.2, r) * v_Color.a * _Color.a;
  fragColor = vec4(v_Color.rgb * _Color.rgb, a);
}
