/* A stand-in component library for the sample content: built as a shared
 * object named Widget.dll, it exports the registration entry point and
 * reports two fragments through the sink it is handed. It has no version
 * resource, so it is recorded with version 0. */
#include "archive/component_abi.h"

static const QlsGuid kCreditsRoll = {
    0x5A1C0DE1u, 0x2B3Cu, 0x4D5Eu, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
static const QlsGuid kTitleCard = {
    0x5A1C0DE2u, 0x2B3Cu, 0x4D5Eu, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF7}};

__attribute__((visibility("default"))) int32_t QLSRegisterComponent(QlsSink* sink) {
  if (sink == 0 || sink->table == 0) return -1;
  sink->table->AddFragment(sink, &kCreditsRoll, "CreditsRoll", 0);
  sink->table->AddFragment(sink, &kTitleCard, "TitleCard", 0);
  return 0;
}
