// The reader's own pictures: the three sender-authentication pictures (also
// shown by the identity dialog) and the seven white button icons, drawn once
// at their design sizes (8-bit RGBA).
#pragma once
#include <QImage>

namespace zc {

enum class ReaderPicture {
  kNotAuthenticated,  // 48 × 48: a blue person with a question mark
  kPerson,            // 48 × 49: a blue person with a green check mark
  kOrganisation,      // 48 × 48: a blue house with a green check mark
  kOpen,              // 22 × 22
  kSave,              // 20 × 20
  kReplySystem,       // 24 × 24: reply with the system mailer
  kReplyClient,       // 24 × 24: reply with the client
  kPrint,             // 22 × 22
  kOnline,            // 22 × 22
  kSettings,          // 22 × 22
};

QImage ReaderPictureImage(ReaderPicture picture);

}  // namespace zc
