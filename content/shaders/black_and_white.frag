#version 330 core
// cull: off
// default _Amount: 1
precision mediump float;
in vec2 v_UV;
uniform sampler2D _MainTex;
uniform float _Amount;
out vec4 fragColor;
void main() {
  vec4 c = texture(_MainTex, v_UV);
  // Rec. 709 luma; _Amount blends from the colour image (0) to grey (1).
  float y = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  fragColor = vec4(mix(c.rgb, vec3(y), _Amount), c.a);
}
