#version 330 core
// queue: 3000
// blend: additive
// cull: off
// default _Color: 1 1 1 1
// default _LaserScale: 1
// default _Width: 0.01
precision mediump float;
in vec4 v_Color;
in float v_Across;
uniform vec4 _Color;
out vec4 fragColor;
void main() {
  float x = abs(v_Across);
  float core = smoothstep(0.35, 0.0, x);
  float glow = exp(-4.0 * x * x);
  // The vertex alpha is no opacity: it brightens the core of double-speed lines.
  vec3 c = v_Color.rgb * _Color.rgb;
  fragColor = vec4(c * (glow + core * (1.0 + v_Color.a)), _Color.a * clamp(glow + core, 0.0, 1.0));
}
