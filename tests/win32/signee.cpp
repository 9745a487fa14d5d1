// The tiny program that the signature tests sign; the marker lets the fixture script change
// one byte of the signed content.
#include <cstdio>

volatile const char kMarker[] = "OBLENTA-SIGNED-CONTENT-MARKER";

int main() {
  return kMarker[0] == 'O' ? 0 : 1;
}
