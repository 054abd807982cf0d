// The class library's exception hierarchy, as far as the image library raises or lets it pass.
#pragma once

#include <exception>
#include <string>

namespace zv {

// Root of every exception the system raises. The message is UTF-8; ClassName names the class at run time.
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

  private:
    std::string FMessage;
};

// Declares an exception class that adds nothing but its run-time class name.
#define ZV_DECLARE_EXCEPTION(Name, Base)                                  \
    class Name : public Base {                                            \
      public:                                                             \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    }

ZV_DECLARE_EXCEPTION(EOutOfMemory, Exception);
ZV_DECLARE_EXCEPTION(EOutOfResources, EOutOfMemory);
ZV_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
ZV_DECLARE_EXCEPTION(EConvertError, Exception);
ZV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
ZV_DECLARE_EXCEPTION(EStreamError, Exception);
ZV_DECLARE_EXCEPTION(EReadError, EStreamError);
ZV_DECLARE_EXCEPTION(EWriteError, EStreamError);
ZV_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
ZV_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
ZV_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);

// A run-time library I/O error with its operating-system or run-time error code.
class EInOutError : public Exception {
  public:
    EInOutError(int errorCode, std::string message) : Exception(std::move(message)), ErrorCode(errorCode) {}
    const char* ClassName() const noexcept override { return "EInOutError"; }
    int ErrorCode;
};

// The class library's texts for the stream errors.
inline constexpr const char* SReadError = "ｽﾄﾘｰﾑの読み込みｴﾗｰ";
inline constexpr const char* SWriteError = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";
inline constexpr const char* SFOpenError = "ﾌｧｲﾙ %s は開けません";
inline constexpr const char* SFCreateError = "ﾌｧｲﾙ %s を作成できません";
inline constexpr const char* SNotRegularFile = "ﾌｧｲﾙ %s は通常のﾌｧｲﾙではありません";
// What a write that the system refused says, by its cause.
inline constexpr const char* SDiskFull = "ﾃﾞｨｽｸがいっぱいです";
inline constexpr const char* SQuotaExceeded = "ﾃﾞｨｽｸの使用量が割り当てを超えました";
inline constexpr const char* SFileTooLarge = "ﾌｧｲﾙが大きすぎます";
inline constexpr const char* SDeviceIOError = "ﾃﾞﾊﾞｲｽの入出力ｴﾗｰです";

// The EWriteError of a write or close that failed with Errno: the text of its cause where it has one
// (a full disk, a quota, a file-size limit, a device error), else the stream's write error.
EWriteError WriteErrorOf(int Errno);

// Replaces the first "%s" of a message template with the argument.
std::string FormatMessage(const char* pattern, const std::string& argument);

}  // namespace zv
