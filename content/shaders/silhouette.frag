#version 330 core
// queue: 2450
// blend: alpha
// cull: front
// default g_vOutlineColor: 1 0 0 0.667
// default g_vMaskedOutlineColor: 0.8 0 0 0.734
// default _OutlineWidth: 0.006
precision mediump float;
uniform vec4 g_vOutlineColor;
uniform vec4 g_vMaskedOutlineColor;
out vec4 fragColor;
void main() {
  // The rim brightens towards the outline colour; the masked colour is its darker base.
  fragColor = mix(g_vMaskedOutlineColor, g_vOutlineColor, 0.75);
}
