#version 330 core
// cull: off
precision mediump float;
in vec2 v_UV;
uniform sampler2D _MainTex;
uniform vec4 _MainTex_TexelSize;
out vec4 fragColor;
void main() {
  // One destination pixel in source uv; when it covers several source texels, average four bilinear taps.
  vec2 step = vec2(dFdx(v_UV.x), dFdy(v_UV.y));
  vec2 ratio = abs(step) / max(_MainTex_TexelSize.xy, vec2(1e-6));
  if (max(ratio.x, ratio.y) < 1.5) {
    fragColor = texture(_MainTex, v_UV);
  } else {
    vec2 d = step * 0.25;
    fragColor = 0.25 * (texture(_MainTex, v_UV + vec2(-d.x, -d.y)) + texture(_MainTex, v_UV + vec2(d.x, -d.y)) +
                        texture(_MainTex, v_UV + vec2(-d.x, d.y)) + texture(_MainTex, v_UV + vec2(d.x, d.y)));
  }
}
