// The window library; its windows join here.
namespace zc {}
