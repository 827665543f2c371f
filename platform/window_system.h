// The window-system interface: every window, message, drawing, dialog-box and
// clock service that the toolkit in ui/ uses, as one abstract class. Back ends
// (the deterministic in-memory one, the X11 one) implement it; the toolkit talks
// to nothing else. This header holds no toolkit logic (registries, events,
// gauges) and no back end. Threading: everything runs on the one user-interface
// thread, except where a call says otherwise (Post of the in-memory back end).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlpack {

// ---------------------------------------------------------------------------
// Handles. Every handle is a pointer-sized opaque number chosen by the back
// end; 0 is always "none". Handles of one kind are never reused while the
// object lives. Windows, device contexts and drawing objects (brushes, pens,
// fonts) have separate kinds so a back end may number them independently.
using WindowHandle = uintptr_t;
using DcHandle = uintptr_t;
using GdiHandle = uintptr_t;       // a brush, a pen or a font
using InstanceHandle = uintptr_t;  // a module instance (the program's own)

inline constexpr WindowHandle kNoWindow = 0;
inline constexpr DcHandle kNoDc = 0;
inline constexpr GdiHandle kNoObject = 0;

// ---------------------------------------------------------------------------
// Geometry. Pixels; right and bottom lie one past the last pixel, so
// width = right - left. Client coordinates have (0, 0) at the top-left of a
// window's client area; screen coordinates at the top-left of the screen.
// Trivially copyable value types.
struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
struct Point {
  int32_t x;
  int32_t y;
};
struct Extent {
  int32_t width;
  int32_t height;
};

inline constexpr bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline constexpr bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
inline constexpr bool operator==(const Extent& a, const Extent& b) {
  return a.width == b.width && a.height == b.height;
}

// A colour word: red | green << 8 | blue << 16 (the top byte is 0).
using ColourWord = uint32_t;
inline constexpr ColourWord MakeColourWord(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<ColourWord>(red) | static_cast<ColourWord>(green) << 8 |
         static_cast<ColourWord>(blue) << 16;
}

// ---------------------------------------------------------------------------
// Window style words. A dialog's frame is chosen by a whole style word (the
// toolkit's frame-style table); controls take the style word their creator
// passes. The back end reads these bits:
namespace window_style {
inline constexpr uint32_t kPopup = 0x80000000u;
inline constexpr uint32_t kChild = 0x40000000u;
inline constexpr uint32_t kVisible = 0x10000000u;
inline constexpr uint32_t kDisabled = 0x08000000u;
inline constexpr uint32_t kClipSiblings = 0x04000000u;
inline constexpr uint32_t kClipChildren = 0x02000000u;
inline constexpr uint32_t kBorder = 0x00800000u;       // thin one-pixel border
inline constexpr uint32_t kDialogFrame = 0x00400000u;  // thick dialog frame
inline constexpr uint32_t kCaption = 0x00C00000u;      // border + dialog frame = title bar
inline constexpr uint32_t kVerticalScroll = 0x00200000u;
inline constexpr uint32_t kHorizontalScroll = 0x00100000u;
inline constexpr uint32_t kSystemMenu = 0x00080000u;
inline constexpr uint32_t kSizingFrame = 0x00040000u;
inline constexpr uint32_t kMinimizeBox = 0x00020000u;  // top-level windows
inline constexpr uint32_t kMaximizeBox = 0x00010000u;  // top-level windows
inline constexpr uint32_t kTabStop = 0x00010000u;      // child windows: Tab stops here
// Button kinds (low four bits of a "BUTTON" style).
inline constexpr uint32_t kPushButton = 0x0u;
inline constexpr uint32_t kDefaultPushButton = 0x1u;  // Enter presses it
inline constexpr uint32_t kButtonKindMask = 0xFu;
// "STATIC": clicks are reported to the parent as commands.
inline constexpr uint32_t kStaticNotify = 0x100u;
// "LISTBOX".
inline constexpr uint32_t kListNotify = 0x1u;  // selection changes and double clicks reported
inline constexpr uint32_t kListSort = 0x2u;    // items kept in byte order
inline constexpr uint32_t kListNoIntegralHeight = 0x100u;
inline constexpr uint32_t kListExtendedSelection = 0x800u;
}  // namespace window_style

// The three control classes, by the names creators pass (compared ignoring
// case), and the names ClassName() reports for each kind of window.
inline constexpr const char kButtonClass[] = "BUTTON";
inline constexpr const char kStaticClass[] = "STATIC";
inline constexpr const char kListBoxClass[] = "LISTBOX";
inline constexpr const char kButtonClassName[] = "Button";
inline constexpr const char kStaticClassName[] = "Static";
inline constexpr const char kListBoxClassName[] = "ListBox";
inline constexpr const char kComboBoxClassName[] = "ComboBox";  // never created here
inline constexpr const char kDialogClassName[] = "Dialog";

// ---------------------------------------------------------------------------
// Messages. A message is (window, number, first, second). The numbers are this
// layer's own; the toolkit's dialog procedure turns them into toolkit events.
// Parameters, where a message has any:
enum MessageNumber : uint32_t {
  kMsgNone = 0,
  // Sent (not posted) once by CreateDialog before it returns. No parameters.
  kMsgInitDialog = 1,
  // A close request (title-bar close box, Escape in a dialog, or posted by the
  // program). Default processing does nothing. No parameters.
  kMsgClose = 2,
  // Sent by DestroyWindow to the window before it goes. No parameters.
  kMsgDestroy = 3,
  // first: kActivateInactive, kActivateActive or kActivateClick.
  kMsgActivate = 4,
  // The user drags the frame. second: pointer to a Rect, the proposed outer
  // rectangle in screen coordinates, which the procedure may change.
  kMsgSizing = 5,
  // The window changed size. first: kSizeRestored, kSizeMinimized or
  // kSizeMaximized; second: client width | height << 16.
  kMsgSize = 6,
  // Mouse messages. first: kMouseShiftFlag / kMouseControlFlag bits;
  // second: x | y << 16 in the window's client coordinates (16 bits each).
  kMsgLeftDown = 10,
  kMsgLeftDoubleClick = 11,
  kMsgRightDown = 12,
  kMsgRightDoubleClick = 13,
  kMsgLeftUp = 14,
  kMsgRightUp = 15,
  kMsgMouseMove = 16,
  // Keyboard messages, posted to the window with the keyboard focus.
  // first: the key code (KeyCode) for key-down/up, the character for Char;
  // second: repeat count in bits 0-15.
  kMsgKeyDown = 20,
  kMsgSystemKeyDown = 21,  // with Alt held
  kMsgChar = 22,
  kMsgSystemChar = 23,
  kMsgKeyUp = 24,
  kMsgSystemKeyUp = 25,
  // The window has an update region. Never in the queue: Peek produces it
  // when nothing else is pending for the filter, and Update sends it. After
  // the procedure returns, any region still left is validated (default
  // processing), so an unhandled paint does not repeat.
  kMsgPaint = 30,
  // A timer message. This layer starts no timers; the number exists so the
  // toolkit's translation table is complete.
  kMsgTimer = 31,
  // A control reports to its parent. first: control id | notification << 16;
  // second: the control's WindowHandle.
  kMsgCommand = 32,
  // Files dropped. This layer offers no drop targets, so it never occurs.
  kMsgDropFiles = 33,
  // Vertical scroll bar. first: the scroll action; second: 0.
  kMsgVerticalScroll = 34,
  // Program-defined messages start here.
  kMsgUser = 0x400,
};

inline constexpr uintptr_t kActivateInactive = 0;
inline constexpr uintptr_t kActivateActive = 1;
inline constexpr uintptr_t kActivateClick = 2;
inline constexpr uintptr_t kSizeRestored = 0;
inline constexpr uintptr_t kSizeMinimized = 1;
inline constexpr uintptr_t kSizeMaximized = 2;
inline constexpr uintptr_t kMouseShiftFlag = 0x1;
inline constexpr uintptr_t kMouseControlFlag = 0x2;

// Packs and unpacks the second parameter of mouse messages.
inline constexpr uintptr_t PackPoint(int32_t x, int32_t y) {
  return (static_cast<uintptr_t>(static_cast<uint16_t>(x))) |
         (static_cast<uintptr_t>(static_cast<uint16_t>(y)) << 16);
}

// Notification codes carried in the high 16 bits of kMsgCommand's first
// parameter, per control class.
inline constexpr uint32_t kButtonClicked = 0;
inline constexpr uint32_t kButtonDoubleClicked = 5;
inline constexpr uint32_t kStaticClicked = 0;
inline constexpr uint32_t kStaticDoubleClicked = 1;
inline constexpr uint32_t kListSelectionChanged = 1;
inline constexpr uint32_t kListDoubleClicked = 2;
inline constexpr uint32_t kComboDoubleClicked = 2;

inline constexpr uintptr_t PackCommand(uint32_t id, uint32_t notification) {
  return static_cast<uintptr_t>((id & 0xFFFFu) | (notification & 0xFFFFu) << 16);
}

// Key codes (first parameter of key-down/up). Letters and digits are their
// upper-case ASCII codes; the others are listed here.
enum KeyCode : uint32_t {
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyReturn = 13,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyDelete = 127,
  kKeyShift = 0x100,
  kKeyControl = 0x101,
  kKeyAlt = 0x102,
  kKeyCapsLock = 0x103,
  kKeyLeft = 0x110,
  kKeyUp = 0x111,
  kKeyRight = 0x112,
  kKeyDown = 0x113,
};

// One queued message. Trivially copyable.
struct WindowMessage {
  WindowHandle window;
  uint32_t number;
  uintptr_t first;
  uintptr_t second;
};

// The procedure a dialog is created with. Called for every message that is
// sent or dispatched to the dialog. The result is the message's result; for
// kMsgInitDialog a nonzero result lets the back end put the focus on the
// first tab stop when the dialog is shown.
using WindowProcedure = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t first,
                                     uintptr_t second);

// ---------------------------------------------------------------------------
// Drawing.
enum StockObject : uint32_t {
  kStockBlackBrush = 1,
  kStockBlackPen = 2,
  kStockSystemFont = 3,
};

// DrawText flags. Horizontal alignment is one of left (0), centre, right.
inline constexpr uint32_t kTextLeft = 0x0;
inline constexpr uint32_t kTextCenter = 0x1;
inline constexpr uint32_t kTextRight = 0x2;
inline constexpr uint32_t kTextAlignMask = 0x3;
inline constexpr uint32_t kTextWordBreak = 0x10;   // break lines between words
inline constexpr uint32_t kTextSingleLine = 0x20;  // one line, no breaks
inline constexpr uint32_t kTextNoClip = 0x100;     // may draw outside the rectangle
inline constexpr uint32_t kTextNoPrefix = 0x800;   // '&' is an ordinary character

// Font request. Height < 0 asks for a character height of -height pixels,
// height > 0 for a line (cell) height, 0 for the default. Weight 0 to 1000
// (400 normal, 700 bold). Angles in tenths of a degree. Trivially copyable.
inline constexpr size_t kFontFaceCapacity = 32;
enum FontPrecision : uint8_t { kPrecisionDefault = 0, kPrecisionOutlineOnly = 1 };
enum FontClipPrecision : uint8_t { kClipDefault = 0 };
enum FontQuality : uint8_t { kQualityDefault = 0, kQualityAntialiased = 1 };
enum FontPitch : uint8_t { kPitchDefault = 0, kPitchFixed = 1, kPitchVariable = 2 };
struct FontRequest {
  int32_t height;
  int32_t width;  // 0: matching the height
  int32_t escapement;
  int32_t orientation;
  int32_t weight;
  uint8_t italic;
  uint8_t underline;
  uint8_t strikeout;
  uint8_t output_precision;  // FontPrecision
  uint32_t charset;          // 0 = the 8-bit code page
  uint8_t clip_precision;    // FontClipPrecision
  uint8_t quality;           // FontQuality
  uint8_t pitch;             // FontPitch
  char face[kFontFaceCapacity];  // NUL-terminated; cut to 31 characters
};

// ---------------------------------------------------------------------------
// Message boxes and file dialogs.
enum class MessageBoxButtons : uint8_t { kOk, kYesNo };
enum class MessageBoxAnswer : uint8_t { kFailed = 0, kOk = 1, kYes = 2, kNo = 3 };

struct FileFilter {
  const char* description;  // "All Files"
  const char* pattern;      // "*.*"
};

inline constexpr uint32_t kFileDialogExplorer = 0x1;         // the usual look; no other effect
inline constexpr uint32_t kFileDialogFileMustExist = 0x2;    // refuse names of missing files
inline constexpr uint32_t kFileDialogOverwritePrompt = 0x4;  // ask before replacing (save)

// Settings of one open or save dialog. Pointers are borrowed for the call.
struct FileDialogRequest {
  WindowHandle owner;  // kNoWindow for none
  const char* title;
  const FileFilter* filters;
  int32_t filter_count;
  uint32_t flags;                 // kFileDialog* bits
  const char* default_extension;  // without the dot, appended to a typed
                                  // name that has no extension; null for none
};

// List-box results.
inline constexpr int32_t kListError = -1;
inline constexpr int32_t kListNoSpace = -2;

// ---------------------------------------------------------------------------
// The interface. Every call is safe with a 0 handle and then fails (false, 0,
// or an empty result) unless it says otherwise.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // --- Program, screen, clock -------------------------------------------
  // The program's module instance (nonzero).
  virtual InstanceHandle ProgramInstance() = 0;
  // Screen size in pixels.
  virtual Extent ScreenSize() = 0;
  // Milliseconds of a monotonic clock that wraps at 2^32.
  virtual uint32_t Milliseconds() = 0;

  // --- Windows ------------------------------------------------------------
  // Creates a hidden top-level dialog (or one owned by `parent`) with the
  // style word, outer position (0, 0) and client size 0 x 0, a system font and
  // an empty title; sends kMsgInitDialog to `procedure` before it returns.
  // Returns kNoWindow when the back end refuses. The window lives until
  // DestroyWindow (or until its parent is destroyed).
  virtual WindowHandle CreateDialog(WindowHandle parent, uint32_t style, uint32_t extended_style,
                                    InstanceHandle instance, WindowProcedure procedure) = 0;
  // Creates a child control of class "BUTTON", "STATIC" or "LISTBOX"
  // (compared ignoring case) on `parent` at (x, y) in the parent's client
  // coordinates with the given outer size. `text` may be null (empty). The
  // control starts with id 0 and the parent's font. kNoWindow for an unknown
  // class or a null parent.
  virtual WindowHandle CreateControl(const char* class_name, const char* text, uint32_t style,
                                     int32_t x, int32_t y, int32_t width, int32_t height,
                                     WindowHandle parent, InstanceHandle instance) = 0;
  // Destroys the dialogs the window owns first (each as by DestroyWindow),
  // then sends kMsgDestroy to the window and to each of its descendants, and
  // removes them; queued messages for them are dropped. False for an unknown
  // window or one already being destroyed.
  virtual bool DestroyWindow(WindowHandle window) = 0;
  virtual bool IsWindow(WindowHandle window) = 0;
  virtual WindowHandle Parent(WindowHandle window) = 0;  // owner for dialogs
  // The class name as listed above (kButtonClassName ...), copied into
  // `name` with a terminator, cut to capacity - 1. Returns the length copied;
  // 0 and an empty text for an unknown window.
  virtual size_t ClassName(WindowHandle window, char* name, size_t capacity) = 0;
  virtual InstanceHandle InstanceOf(WindowHandle window) = 0;
  virtual uint32_t Style(WindowHandle window) = 0;
  virtual uint32_t ExtendedStyle(WindowHandle window) = 0;
  virtual bool HasMenu(WindowHandle window) = 0;  // no window here has one

  // The window's id word. SetWindowId stores the new id and the previous one
  // in *previous (0 on failure); false only when the window is unknown.
  virtual int32_t WindowId(WindowHandle window) = 0;
  [[nodiscard]] virtual bool SetWindowId(WindowHandle window, int32_t id, int32_t* previous) = 0;

  // Title of a dialog, text of a button or static. A null text is refused.
  [[nodiscard]] virtual bool SetWindowText(WindowHandle window, const char* text) = 0;
  // Copies the text with a terminator, cut to capacity - 1; returns the
  // length copied.
  virtual size_t WindowText(WindowHandle window, char* text, size_t capacity) = 0;

  // --- Geometry -------------------------------------------------------------
  // Client rectangle, (0, 0, width, height).
  virtual bool ClientRect(WindowHandle window, Rect* rect) = 0;
  // Outer rectangle (frame included) in screen coordinates.
  virtual bool OuterRect(WindowHandle window, Rect* rect) = 0;
  virtual bool ClientToScreen(WindowHandle window, Point* point) = 0;
  virtual bool ScreenToClient(WindowHandle window, Point* point) = 0;
  // Moves and sizes the outer rectangle: (x, y) in the parent's client
  // coordinates for children, screen coordinates for top-level windows. With
  // `repaint` the whole client area is invalidated.
  virtual bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width,
                          int32_t height, bool repaint) = 0;
  // Grows a client rectangle into the outer rectangle that a window of that
  // style would need. Pure; needs no window.
  virtual bool AdjustOuterRect(Rect* rect, uint32_t style, bool has_menu,
                               uint32_t extended_style) = 0;

  // --- State ----------------------------------------------------------------
  // Shows or hides. Showing a top-level window activates it and, when it has
  // no focused descendant, gives the focus to its first enabled tab stop (or
  // to the window itself when it has none).
  virtual bool ShowWindow(WindowHandle window, bool visible) = 0;
  virtual bool IsVisible(WindowHandle window) = 0;
  // Enables or disables input. Returns true when the window WAS disabled.
  // Disabled windows, and the descendants of disabled windows, receive no
  // mouse or keyboard messages (they are dropped at dispatch).
  virtual bool EnableWindow(WindowHandle window, bool enable) = 0;
  virtual bool IsEnabled(WindowHandle window) = 0;
  virtual WindowHandle Focus() = 0;
  virtual bool SetFocus(WindowHandle window) = 0;
  // The colour dialogs' backgrounds are erased with (white by default);
  // false for an unknown window.
  virtual bool SetBackgroundColour(WindowHandle window, ColourWord colour) = 0;

  // --- Painting ---------------------------------------------------------------
  // Adds `rect` (client coordinates; null for the whole client area) to the
  // window's update region. `erase`: the background is erased at BeginPaint.
  virtual bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) = 0;
  // Sends kMsgPaint at once when the window has an update region.
  virtual bool UpdateWindow(WindowHandle window) = 0;
  virtual bool HasUpdateRegion(WindowHandle window) = 0;
  // Starts painting: returns a device context clipped to the update region,
  // stores the region's bounding rectangle in *paint_rect, erases when asked,
  // and validates the region. kNoDc when there is no window.
  virtual DcHandle BeginPaint(WindowHandle window, Rect* paint_rect) = 0;
  virtual bool EndPaint(WindowHandle window, DcHandle dc) = 0;

  // --- Device contexts and drawing ---------------------------------------------
  // A device context of the client area; kNoWindow gives a screen context.
  // Each must be given back with ReleaseDc. A new context has the black pen,
  // the white brush, the system font, black text and an opaque background.
  virtual DcHandle GetDc(WindowHandle window) = 0;
  virtual bool ReleaseDc(WindowHandle window, DcHandle dc) = 0;
  virtual WindowHandle WindowOfDc(DcHandle dc) = 0;
  // Vertical dots per inch of the device (96 on the in-memory back end).
  virtual int32_t DotsPerInchY(DcHandle dc) = 0;
  // Text is drawn without filling its background from now on.
  virtual bool SetTransparentText(DcHandle dc) = 0;
  // Returns the previous text colour.
  virtual ColourWord SetTextColour(DcHandle dc, ColourWord colour) = 0;
  // Drawing objects. The creators return kNoObject on failure. Stock objects
  // are never deleted (DeleteObject on them is true and does nothing).
  virtual GdiHandle CreateSolidBrush(ColourWord colour) = 0;
  virtual GdiHandle CreatePen(int32_t width, ColourWord colour) = 0;  // solid
  virtual GdiHandle CreateFont(const FontRequest& request) = 0;
  virtual GdiHandle GetStockObject(StockObject which) = 0;
  // Selects the object into the context by its kind and returns the object
  // of that kind that was selected before (kNoObject on failure).
  virtual GdiHandle SelectObject(DcHandle dc, GdiHandle object) = 0;
  virtual bool DeleteObject(GdiHandle object) = 0;
  // The font a control draws with; kNoObject means the system font.
  virtual GdiHandle ControlFont(WindowHandle window) = 0;
  // Fills the rectangle (right and bottom exclusive) with `brush`.
  virtual bool FillRect(DcHandle dc, const Rect& rect, GdiHandle brush) = 0;
  // Lines with the selected pen from the current position to (x, y); the end
  // point itself is not drawn, and becomes the current position.
  virtual bool MoveTo(DcHandle dc, int32_t x, int32_t y) = 0;
  virtual bool LineTo(DcHandle dc, int32_t x, int32_t y) = 0;
  // Width and height of text[0, length) in the selected font.
  virtual bool TextExtent(DcHandle dc, const char* text, size_t length, Extent* extent) = 0;
  // How many leading characters of text[0, length) fit into max_width (*fit)
  // and the extent of the whole text (*extent).
  virtual bool FitText(DcHandle dc, const char* text, size_t length, int32_t max_width,
                       int32_t* fit, Extent* extent) = 0;
  // Draws text[0, length) into *rect with the kText* flags in the text colour
  // and selected font, clipped to *rect unless kTextNoClip. Returns the height
  // of the text drawn, 0 on failure.
  virtual int32_t DrawText(DcHandle dc, const char* text, size_t length, Rect* rect,
                           uint32_t flags) = 0;

  // --- List boxes ------------------------------------------------------------
  // Appends (or inserts in order with kListSort); returns the index, or
  // kListError / kListNoSpace.
  virtual int32_t ListAddString(WindowHandle list, const char* text) = 0;
  virtual int32_t ListCount(WindowHandle list) = 0;  // kListError for no list
  // Copies item `index` with a terminator; returns its full length, or
  // kListError for a bad index.
  virtual int32_t ListItemText(WindowHandle list, int32_t index, char* text, size_t capacity) = 0;
  // The width in pixels over which the list scrolls horizontally.
  virtual bool ListSetHorizontalExtent(WindowHandle list, int32_t pixels) = 0;
  virtual int32_t ListHorizontalExtent(WindowHandle list) = 0;
  virtual bool ListIsSelected(WindowHandle list, int32_t index) = 0;

  // --- Message queue -----------------------------------------------------------
  // Appends a message to the queue. False for an unknown window.
  virtual bool Post(WindowHandle window, uint32_t message, uintptr_t first, uintptr_t second) = 0;
  // Delivers a message at once, as Dispatch does, and returns its result.
  virtual intptr_t Send(WindowHandle window, uint32_t message, uintptr_t first,
                        uintptr_t second) = 0;
  // Looks at the oldest message for `filter` or its descendants (any window
  // with kNoWindow); with `remove` takes it out. Paint messages come last,
  // made from update regions. False (and *message zeroed) when none.
  virtual bool Peek(WindowHandle filter, bool remove, WindowMessage* message) = 0;
  // Posts the character message a key-down produces (printable keys, Tab,
  // Return, Escape, Backspace). True when one was posted.
  virtual bool Translate(const WindowMessage& message) = 0;
  // Delivers a removed message: to the dialog procedure of a dialog, or to a
  // control's own handling (a click on a button sends kMsgCommand to its
  // parent, etc.). Input messages for disabled windows are dropped.
  virtual intptr_t Dispatch(const WindowMessage& message) = 0;
  // Dialog keyboard navigation for `dialog`: when `message` is keyboard input
  // for the dialog or a descendant and is one of Tab / Shift+Tab (focus moves
  // to the next / previous enabled tab stop), Return (sends kMsgCommand with
  // the id of the focused push button, else of the default push button, with
  // kButtonClicked) or Escape (posts kMsgClose to the dialog), it is handled
  // here and true is returned; the character messages of those keys are
  // swallowed too. False otherwise: the caller dispatches the message.
  virtual bool HandleDialogNavigation(WindowHandle dialog, const WindowMessage& message) = 0;
  // Blocks until a message is queued or an update region exists, at most
  // timeout_ms milliseconds (negative: no limit). True when input is pending.
  virtual bool WaitForInput(int32_t timeout_ms) = 0;

  // --- Keyboard state ------------------------------------------------------------
  // Whether a key (kKeyShift, kKeyControl, kKeyAlt ...) is held now.
  virtual bool IsKeyDown(uint32_t key) = 0;
  // Whether a toggle key (kKeyCapsLock) is on.
  virtual bool IsKeyToggled(uint32_t key) = 0;

  // --- Message boxes and file dialogs ----------------------------------------------
  // A box with `text`, `title` and no icon; owner may be kNoWindow. Returns
  // the button chosen, kFailed when no box could be shown.
  virtual MessageBoxAnswer MessageBox(WindowHandle owner, const char* text, const char* title,
                                      MessageBoxButtons buttons) = 0;
  // Open and save dialogs. `path` holds the initial text on entry (a
  // NUL-terminated string in a buffer of `capacity` bytes) and the chosen path
  // on success. False when the user cancels, or when the chosen path does not
  // fit (the buffer is then left with its initial text).
  [[nodiscard]] virtual bool OpenFileDialog(const FileDialogRequest& request, char* path,
                                            size_t capacity) = 0;
  [[nodiscard]] virtual bool SaveFileDialog(const FileDialogRequest& request, char* path,
                                            size_t capacity) = 0;
};

// The process-wide back end. Start-up installs one with SetWindowSystem
// before the toolkit starts; until then (and after SetWindowSystem(nullptr))
// CurrentWindowSystem() is the process's in-memory back end. The installed
// object is borrowed and must outlive its use.
void SetWindowSystem(WindowSystem* system);
WindowSystem& CurrentWindowSystem();

}  // namespace qlpack
