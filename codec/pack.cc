// The packed-block encoder.
#include "codec/pack.h"

namespace qlpack {

int32_t PackBlock(const uint8_t* source, uint8_t* destination, uint32_t sourceSize,
                  uint32_t window, uint16_t rawRunLength, bool withChecksums,
                  const ProgressCallback& progress) {
  (void)source;
  (void)destination;
  (void)sourceSize;
  (void)window;
  (void)rawRunLength;
  (void)withChecksums;
  (void)progress;
  return kPackFailed;
}

}  // namespace qlpack
