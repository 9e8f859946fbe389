! mvprob: multivariate normal and Student t rectangle probabilities, the
! Fortran module. Interface blocks (iso_c_binding) for the 34 classic routines
! of libmvprob (mvprob.h) and for the checked C API of libmvprob_api
! (mvprob_api.h), with its constants and its two structs as bind(c) types.
!
!     use mvprob
!     real(c_double) :: lower(3), upper(3), cov(9)
!     type(mvprob_result) :: r
!     integer(c_int) :: status
!     status = mvprob_normal_probability(3_c_int, lower, upper, cov, result=r)
!
! The module declares interfaces, types and constants only, no procedures of
! its own: compile it with the program (gfortran mvprob.f90 prog.f90) or use
! the installed mvprob.mod of the same compiler; link with -lmvprob_api for
! the API, -lmvprob for the classic routines. Fortran 2018 (optional
! arguments of bind(c) interfaces); gfortran 9 and later.
!
! The classic routines take every argument by address, as Fortran does: the
! interfaces name them without the trailing underscore of their C symbol
! (call sadmvn(...) calls sadmvn_). Their integers are integer(c_int), their
! reals real(c_double); arrays are as in mvprob.h. An integrand handed to
! adapt, basrul, differ or fulsum is a bind(c) function with the interface
! mvprob_integrand, passed as c_funloc(f).
!
! The API functions take n, count, df and status by value and return the
! status (MVPROB_CONVERGED, MVPROB_BUDGET_SPENT, MVPROB_INVALID_INPUT). The
! mean (location) and the options are optional: absent means zeros and the
! default options. Matrices are n x n in C's row-major order; as they are
! symmetric, a Fortran n x n array (column-major) holds the same values.
! mvprob_status_message and mvprob_version return a C string (type(c_ptr), NUL
! terminated, static storage); result%message is a NUL-terminated array of
! characters.
module mvprob
    use, intrinsic :: iso_c_binding, only: c_int, c_int64_t, c_double, c_char, c_ptr, c_funptr
    implicit none
    private :: c_int, c_int64_t, c_double, c_char, c_ptr, c_funptr

    ! ---- The API's constants (mvprob_api.h) --------------------------------
    integer(c_int), parameter :: MVPROB_MAX_VARIABLES = 100
    integer(c_int), parameter :: MVPROB_MAX_ADAPTIVE_VARIABLES = 20
    integer(c_int), parameter :: MVPROB_CONVERGED = 0
    integer(c_int), parameter :: MVPROB_BUDGET_SPENT = 1
    integer(c_int), parameter :: MVPROB_INVALID_INPUT = 2
    integer(c_int), parameter :: MVPROB_METHOD_AUTO = 0
    integer(c_int), parameter :: MVPROB_METHOD_ADAPTIVE = 1
    integer(c_int), parameter :: MVPROB_METHOD_LATTICE = 2
    integer(c_int), parameter :: MVPROB_METHOD_DIRECT = 3
    integer(c_int), parameter :: MVPROB_MESSAGE_SIZE = 200

    ! ---- The API's structs ---------------------------------------------------
    type, bind(c) :: mvprob_options
        integer(c_int64_t) :: max_evaluations ! budget per problem; default 1000000
        real(c_double) :: abs_tol             ! requested absolute accuracy; default 1e-5
        real(c_double) :: rel_tol             ! requested relative accuracy; default 0
        integer(c_int) :: threads             ! worker threads, 0 = all cores; default 0
        integer(c_int) :: method              ! MVPROB_METHOD_AUTO (default), _ADAPTIVE, _LATTICE
        integer(c_int64_t) :: seed            ! lattice shifts' seed (bits of a uint64); 0 = the
                                              ! matrix's hash, answers smooth in the limits
    end type mvprob_options

    type, bind(c) :: mvprob_result
        real(c_double) :: value               ! the probability
        real(c_double) :: error               ! the method's own error estimate
        real(c_double) :: error_bound         ! conservative bound on |value - probability|
        real(c_double) :: log_value           ! natural log of the probability (finite if > 0)
        real(c_double) :: log_error_bound     ! bound on |log_value - log(probability)|
        integer(c_int64_t) :: evaluations     ! integrand evaluations spent
        integer(c_int) :: status              ! MVPROB_CONVERGED, _BUDGET_SPENT, _INVALID_INPUT
        integer(c_int) :: method              ! MVPROB_METHOD_ADAPTIVE, _LATTICE or _DIRECT
        character(kind=c_char) :: message(MVPROB_MESSAGE_SIZE) ! why rejected, NUL-terminated
    end type mvprob_result

    integer(c_int), parameter :: MVPROB_TAIL_LOWER = 0
    integer(c_int), parameter :: MVPROB_TAIL_UPPER = 1
    integer(c_int), parameter :: MVPROB_TAIL_BOTH = 2

    type, bind(c) :: mvprob_quantile_result
        real(c_double) :: value               ! c with P(box(c)) = p
        real(c_double) :: error_bound         ! conservative bound on |value - true c|
        real(c_double) :: probability         ! P(box(value)) as computed
        real(c_double) :: probability_error_bound
        integer(c_int64_t) :: evaluations     ! integrand evaluations over the search
        integer(c_int) :: iterations          ! probabilities computed
        integer(c_int) :: status              ! MVPROB_CONVERGED: the bound meets the tolerance on c
        character(kind=c_char) :: message(MVPROB_MESSAGE_SIZE)
    end type mvprob_quantile_result

    ! ---- The integrand of the cubature engine (classic) ----------------------
    abstract interface
        ! Value at the point w of nvar coordinates in (0, 1); leaves both unchanged.
        function mvprob_integrand(nvar, w) bind(c) result(f)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nvar
            real(c_double), intent(in) :: w(nvar)
            real(c_double) :: f
        end function mvprob_integrand
    end interface

    interface
        ! ==== Classic routines (libmvprob, mvprob.h) ===========================

        ! ---- Univariate normal ---------------------------------------------
        ! Standard normal distribution function, rational form.
        function phi(z) bind(c, name="phi_") result(v)
            import :: c_double
            real(c_double), intent(in) :: z
            real(c_double) :: v
        end function phi
        ! Standard normal distribution function, Chebyshev-series form.
        function mvphi(z) bind(c, name="mvphi_") result(v)
            import :: c_double
            real(c_double), intent(in) :: z
            real(c_double) :: v
        end function mvphi
        ! Standard normal quantile; -9 for p <= 0, +9 for p >= 1 or NaN.
        function phinv(p) bind(c, name="phinv_") result(v)
            import :: c_double
            real(c_double), intent(in) :: p
            real(c_double) :: v
        end function phinv

        ! ---- Univariate Student t ------------------------------------------
        ! Student t distribution function P(T <= t), nu >= 1.
        function studnt(nu, t) bind(c, name="studnt_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: t
            real(c_double) :: v
        end function studnt
        ! As studnt for nu >= 1; standard normal for nu <= 0.
        function mvstdt(nu, t) bind(c, name="mvstdt_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: t
            real(c_double) :: v
        end function mvstdt
        ! Student t quantile (uses the density cache).
        function stdinv(nu, p) bind(c, name="stdinv_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: p
            real(c_double) :: v
        end function stdinv
        ! Reciprocal of the Student t density at t (uses the density cache).
        function stdjac(nu, t) bind(c, name="stdjac_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: t
            real(c_double) :: v
        end function stdjac

        ! ---- Bivariate normal and Student t --------------------------------
        ! Bivariate normal upper orthant P(X > h, Y > k), correlation r.
        function bvnu(h, k, r) bind(c, name="bvnu_") result(v)
            import :: c_double
            real(c_double), intent(in) :: h, k, r
            real(c_double) :: v
        end function bvnu
        ! Bivariate normal rectangle by limit-type codes; NaN for other codes.
        function bvn(lower, upper, infin, correl) bind(c, name="bvn_") result(v)
            import :: c_int, c_double
            real(c_double), intent(in) :: lower(2), upper(2)
            integer(c_int), intent(in) :: infin(2)
            real(c_double), intent(in) :: correl
            real(c_double) :: v
        end function bvn
        ! Bivariate normal upper orthant, second family.
        function mvbvu(h, k, r) bind(c, name="mvbvu_") result(v)
            import :: c_double
            real(c_double), intent(in) :: h, k, r
            real(c_double) :: v
        end function mvbvu
        ! Bivariate normal rectangle, second family; 1.0 for other codes.
        function mvbvn(lower, upper, infin, correl) bind(c, name="mvbvn_") result(v)
            import :: c_int, c_double
            real(c_double), intent(in) :: lower(2), upper(2)
            integer(c_int), intent(in) :: infin(2)
            real(c_double), intent(in) :: correl
            real(c_double) :: v
        end function mvbvn
        ! Bivariate Student t lower orthant P(T1 < h, T2 < k), integer nu >= 1.
        function mvbvtl(nu, h, k, r) bind(c, name="mvbvtl_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: h, k, r
            real(c_double) :: v
        end function mvbvtl
        ! Bivariate Student t rectangle by codes; bivariate normal for nu < 1.
        function mvbvt(nu, lower, upper, infin, correl) bind(c, name="mvbvt_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: lower(2), upper(2)
            integer(c_int), intent(in) :: infin(2)
            real(c_double), intent(in) :: correl
            real(c_double) :: v
        end function mvbvt
        ! As mvbvt, with the probability stored in value.
        subroutine smvbvt(value, nu, lower, upper, infin, correl) bind(c, name="smvbvt_")
            import :: c_int, c_double
            real(c_double), intent(out) :: value
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: lower(2), upper(2)
            integer(c_int), intent(in) :: infin(2)
            real(c_double), intent(in) :: correl
        end subroutine smvbvt
        ! Bivariate Student t probability of both variables outside their intervals.
        function mvbvtc(nu, lower, upper, infin, correl) bind(c, name="mvbvtc_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu
            real(c_double), intent(in) :: lower(2), upper(2)
            integer(c_int), intent(in) :: infin(2)
            real(c_double), intent(in) :: correl
            real(c_double) :: v
        end function mvbvtc

        ! ---- Adaptive cubature engine --------------------------------------
        ! Generator and weight tables of the basic rule and its null rules:
        ! wts(ngen, 4), gens(nvar, ngen).
        subroutine bsinit(nvar, wts, ngen, gens) bind(c, name="bsinit_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: nvar, ngen
            real(c_double), intent(out) :: wts(*), gens(*)
        end subroutine bsinit
        ! Orthonormalises and scales the null-rule columns of wts(ngen, nrule).
        subroutine rulnrm(ngen, nrule, genpts, wts, rscale) bind(c, name="rulnrm_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: ngen, nrule
            integer(c_int), intent(in) :: genpts(*)
            real(c_double), intent(inout) :: wts(*)
            real(c_double), intent(in) :: rscale
        end subroutine rulnrm
        ! Sum of fcn over the fully symmetric point set of generator g on one cell.
        function fulsum(nvar, centre, hwid, x, g, fcn) bind(c, name="fulsum_") result(v)
            import :: c_int, c_double, c_funptr
            integer(c_int), intent(in) :: nvar
            real(c_double), intent(in) :: centre(*), hwid(*)
            real(c_double), intent(inout) :: x(*), g(*)
            type(c_funptr), value :: fcn
            real(c_double) :: v
        end function fulsum
        ! Basic rule with error estimate over a region divided into cells.
        subroutine basrul(nvar, a, b, hwid, fcn, wts, ngen, gens, centre, z, err, est) &
            bind(c, name="basrul_")
            import :: c_int, c_double, c_funptr
            integer(c_int), intent(in) :: nvar, ngen
            real(c_double), intent(in) :: a(*), b(*), hwid(*), wts(*)
            type(c_funptr), value :: fcn
            real(c_double), intent(inout) :: gens(*), centre(*), z(*)
            real(c_double), intent(out) :: err, est
        end subroutine basrul
        ! Chooses the subdivision axis of a region by fourth differences.
        subroutine differ(nvar, a, b, hwid, z, dif, fcn, axis, ndifev) bind(c, name="differ_")
            import :: c_int, c_double, c_funptr
            integer(c_int), intent(in) :: nvar
            real(c_double), intent(in) :: a(*), b(*), hwid(*)
            real(c_double), intent(inout) :: z(*)
            real(c_double), intent(out) :: dif(*)
            type(c_funptr), value :: fcn
            integer(c_int), intent(inout) :: axis
            integer(c_int), intent(out) :: ndifev
        end subroutine differ
        ! Updates the region heap after region ireg changed or was added.
        subroutine trestr(ireg, nrgn, heap, rgnerr) bind(c, name="trestr_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: ireg, nrgn
            real(c_double), intent(inout) :: heap(*)
            real(c_double), intent(in) :: rgnerr(*)
        end subroutine trestr
        ! Working body of adapt over the named parts of its work array.
        subroutine adbase(nvar, minevl, maxevl, fcn, abstol, reltol, errest, result, nrgn, &
                          maxrgn, nrpts, ngen, rgnerr, rgnval, heap, rgnlo, rgnhi, rgnmsh, &
                          wts, gens, lo, hi, hwid, msh, scr, inform) bind(c, name="adbase_")
            import :: c_int, c_double, c_funptr
            integer(c_int), intent(in) :: nvar, maxevl, maxrgn, nrpts, ngen
            integer(c_int), intent(inout) :: minevl, nrgn
            type(c_funptr), value :: fcn
            real(c_double), intent(in) :: abstol, reltol
            real(c_double), intent(inout) :: errest, result
            real(c_double), intent(inout) :: rgnerr(*), rgnval(*), heap(*), rgnlo(*), rgnhi(*), &
                                             rgnmsh(*), wts(*), gens(*), lo(*), hi(*), hwid(*), &
                                             msh(*), scr(*)
            integer(c_int), intent(out) :: inform
        end subroutine adbase
        ! Adaptive cubature of fcn over the unit cube; continuation when minevl < 0.
        subroutine adapt(nvar, minevl, maxevl, fcn, abstol, reltol, lwork, work, errest, &
                         result, inform) bind(c, name="adapt_")
            import :: c_int, c_double, c_funptr
            integer(c_int), intent(in) :: nvar, maxevl, lwork
            integer(c_int), intent(inout) :: minevl
            type(c_funptr), value :: fcn
            real(c_double), intent(in) :: abstol, reltol
            real(c_double), intent(inout) :: work(*)
            real(c_double), intent(inout) :: errest, result
            integer(c_int), intent(out) :: inform
        end subroutine adapt

        ! ---- Multivariate normal -------------------------------------------
        ! Interval probabilities (Phi(a), Phi(b)) for one limit-type code.
        subroutine limits(a, b, infin, d, e) bind(c, name="limits_")
            import :: c_int, c_double
            real(c_double), intent(in) :: a, b
            integer(c_int), intent(in) :: infin
            real(c_double), intent(out) :: d, e
        end subroutine limits
        ! Exchanges variables i < j in limits, codes and a packed symmetric matrix.
        subroutine rcswap(i, j, a, b, infi, n, cov) bind(c, name="rcswap_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: i, j, n
            real(c_double), intent(inout) :: a(*), b(*), cov(*)
            integer(c_int), intent(inout) :: infi(*)
        end subroutine rcswap
        ! Normal variable reordering with the row-scaled Cholesky factor.
        subroutine ncvsrt(n, lower, upper, correl, infin, y, infis, a, b, infi, cov, d, e) &
            bind(c, name="ncvsrt_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: n
            real(c_double), intent(in) :: lower(*), upper(*), correl(*)
            integer(c_int), intent(in) :: infin(*)
            real(c_double), intent(out) :: y(*), a(*), b(*), cov(*)
            integer(c_int), intent(out) :: infis, infi(*)
            real(c_double), intent(out) :: d, e
        end subroutine ncvsrt
        ! Prepares the normal integrand (normal group); returns 0.0.
        function mvnnit(n, correl, lower, upper, infin, infis, d, e) bind(c, name="mvnnit_") &
            result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: n
            real(c_double), intent(in) :: correl(*), lower(*), upper(*)
            integer(c_int), intent(in) :: infin(*)
            integer(c_int), intent(out) :: infis
            real(c_double), intent(out) :: d, e
            real(c_double) :: v
        end function mvnnit
        ! Normal integrand at the point w (normal group).
        function mvnfnc(nvar, w) bind(c, name="mvnfnc_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nvar
            real(c_double), intent(in) :: w(*)
            real(c_double) :: v
        end function mvnfnc
        ! Multivariate normal rectangle probability with error estimate (normal group).
        subroutine sadmvn(n, lower, upper, infin, correl, maxpts, abseps, releps, error, value, &
                          inform) bind(c, name="sadmvn_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: n, maxpts
            real(c_double), intent(in) :: lower(*), upper(*), correl(*)
            integer(c_int), intent(in) :: infin(*)
            real(c_double), intent(in) :: abseps, releps
            real(c_double), intent(out) :: error, value
            integer(c_int), intent(out) :: inform
        end subroutine sadmvn

        ! ---- Multivariate Student t ----------------------------------------
        ! Student t interval probabilities for one limit-type code.
        subroutine mvtlms(nu, a, b, infin, d, e) bind(c, name="mvtlms_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: nu, infin
            real(c_double), intent(in) :: a, b
            real(c_double), intent(out) :: d, e
        end subroutine mvtlms
        ! Student t variable reordering with the row-scaled Cholesky factor.
        subroutine mvtsrt(n, nu, lower, upper, correl, infin, y, infis, a, b, infi, cov, d, e) &
            bind(c, name="mvtsrt_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: n, nu
            real(c_double), intent(in) :: lower(*), upper(*), correl(*)
            integer(c_int), intent(in) :: infin(*)
            real(c_double), intent(out) :: y(*), a(*), b(*), cov(*)
            integer(c_int), intent(out) :: infis, infi(*)
            real(c_double), intent(out) :: d, e
        end subroutine mvtsrt
        ! Prepares the Student t integrand (Student t group); returns 0.0.
        function mvtnit(n, nu, correl, lower, upper, infin, infis, d, e) bind(c, name="mvtnit_") &
            result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: n, nu
            real(c_double), intent(in) :: correl(*), lower(*), upper(*)
            integer(c_int), intent(in) :: infin(*)
            integer(c_int), intent(out) :: infis
            real(c_double), intent(out) :: d, e
            real(c_double) :: v
        end function mvtnit
        ! Student t integrand at the point w (Student t group).
        function fncmvt(nvar, w) bind(c, name="fncmvt_") result(v)
            import :: c_int, c_double
            integer(c_int), intent(in) :: nvar
            real(c_double), intent(in) :: w(*)
            real(c_double) :: v
        end function fncmvt
        ! Multivariate Student t rectangle probability with error estimate (Student t group).
        subroutine sadmvt(n, nu, lower, upper, infin, correl, maxpts, abseps, releps, error, &
                          value, inform) bind(c, name="sadmvt_")
            import :: c_int, c_double
            integer(c_int), intent(in) :: n, nu, maxpts
            real(c_double), intent(in) :: lower(*), upper(*), correl(*)
            integer(c_int), intent(in) :: infin(*)
            real(c_double), intent(in) :: abseps, releps
            real(c_double), intent(out) :: error, value
            integer(c_int), intent(out) :: inform
        end subroutine sadmvt

        ! ==== The checked API (libmvprob_api, mvprob_api.h) ====================

        ! The default options.
        function mvprob_default_options() bind(c, name="mvprob_default_options") result(o)
            import :: mvprob_options
            type(mvprob_options) :: o
        end function mvprob_default_options
        ! One problem of n variables, X ~ N(mean, cov): lower(n), upper(n), cov(n*n).
        function mvprob_normal_probability(n, lower, upper, cov, mean, options, result) &
            bind(c, name="mvprob_normal_probability") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_result
            integer(c_int), value :: n
            real(c_double), intent(in) :: lower(*), upper(*), cov(*)
            real(c_double), intent(in), optional :: mean(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: result
            integer(c_int) :: status
        end function mvprob_normal_probability
        ! The same for the Student t distribution: scale(n*n), df (real > 0, or
        ! ieee_value(df, ieee_positive_inf) for the normal), location(n).
        function mvprob_t_probability(n, lower, upper, scale, df, location, options, result) &
            bind(c, name="mvprob_t_probability") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_result
            integer(c_int), value :: n
            real(c_double), value :: df
            real(c_double), intent(in) :: lower(*), upper(*), scale(*)
            real(c_double), intent(in), optional :: location(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: result
            integer(c_int) :: status
        end function mvprob_t_probability
        ! count problems with one matrix: lower and upper hold count rows of n
        ! limits (C order: limit i of problem k at k*n + i + 1); results(count).
        ! Returns the largest status of the results.
        function mvprob_normal_probabilities(count, n, lower, upper, cov, mean, options, &
                                             results) &
            bind(c, name="mvprob_normal_probabilities") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_result
            integer(c_int), value :: count, n
            real(c_double), intent(in) :: lower(*), upper(*), cov(*)
            real(c_double), intent(in), optional :: mean(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: results(*)
            integer(c_int) :: status
        end function mvprob_normal_probabilities
        function mvprob_t_probabilities(count, n, lower, upper, scale, df, location, options, &
                                        results) &
            bind(c, name="mvprob_t_probabilities") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_result
            integer(c_int), value :: count, n
            real(c_double), value :: df
            real(c_double), intent(in) :: lower(*), upper(*), scale(*)
            real(c_double), intent(in), optional :: location(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: results(*)
            integer(c_int) :: status
        end function mvprob_t_probabilities
        ! A sentence for a status (C string, static storage).
        function mvprob_status_message(status) bind(c, name="mvprob_status_message") result(s)
            import :: c_int, c_ptr
            integer(c_int), value :: status
            type(c_ptr) :: s
        end function mvprob_status_message
        ! The library's version, "major.minor.patch" (C string, static storage).
        function mvprob_version() bind(c, name="mvprob_version") result(s)
            import :: c_ptr
            type(c_ptr) :: s
        end function mvprob_version
        ! The processors this process may keep busy (affinity mask and CPU quota).
        function mvprob_processor_count() bind(c, name="mvprob_processor_count") result(n)
            import :: c_int
            integer(c_int) :: n
        end function mvprob_processor_count
        ! Validation without computing: MVPROB_INVALID_INPUT and the result's
        ! message, or 0; df = 0 for the normal distribution; lower and upper
        ! both absent check the rest alone.
        function mvprob_check(n, lower, upper, matrix, df, mean, options, result) &
            bind(c, name="mvprob_check") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_result
            integer(c_int), value :: n, df
            real(c_double), intent(in), optional :: lower(*), upper(*)
            real(c_double), intent(in) :: matrix(*)
            real(c_double), intent(in), optional :: mean(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: result
            integer(c_int) :: status
        end function mvprob_check
        ! A solver: a pool of threads kept from create to destroy (type(c_ptr)).
        function mvprob_solver_create(defaults) bind(c, name="mvprob_solver_create") result(s)
            import :: c_ptr, mvprob_options
            type(mvprob_options), intent(in), optional :: defaults
            type(c_ptr) :: s
        end function mvprob_solver_create
        subroutine mvprob_solver_destroy(solver) bind(c, name="mvprob_solver_destroy")
            import :: c_ptr
            type(c_ptr), value :: solver
        end subroutine mvprob_solver_destroy
        function mvprob_solver_threads(solver) bind(c, name="mvprob_solver_threads") result(n)
            import :: c_ptr, c_int
            type(c_ptr), value :: solver
            integer(c_int) :: n
        end function mvprob_solver_threads
        function mvprob_solver_normal_probability(solver, n, lower, upper, cov, mean, options, &
                                                  result) &
            bind(c, name="mvprob_solver_normal_probability") result(status)
            import :: c_ptr, c_int, c_double, mvprob_options, mvprob_result
            type(c_ptr), value :: solver
            integer(c_int), value :: n
            real(c_double), intent(in) :: lower(*), upper(*), cov(*)
            real(c_double), intent(in), optional :: mean(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: result
            integer(c_int) :: status
        end function mvprob_solver_normal_probability
        function mvprob_solver_t_probability(solver, n, lower, upper, scale, df, location, &
                                             options, result) &
            bind(c, name="mvprob_solver_t_probability") result(status)
            import :: c_ptr, c_int, c_double, mvprob_options, mvprob_result
            type(c_ptr), value :: solver
            integer(c_int), value :: n
            real(c_double), value :: df
            real(c_double), intent(in) :: lower(*), upper(*), scale(*)
            real(c_double), intent(in), optional :: location(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: result
            integer(c_int) :: status
        end function mvprob_solver_t_probability
        ! ---- Densities, equicoordinate quantiles and gradients (real df; inf: normal)
        ! The density and its log at x(n); either output may be absent.
        function mvprob_normal_density(n, x, cov, mean, density, log_density, message) &
            bind(c, name="mvprob_normal_density") result(status)
            import :: c_int, c_double, c_char
            integer(c_int), value :: n
            real(c_double), intent(in) :: x(*), cov(*)
            real(c_double), intent(in), optional :: mean(*)
            real(c_double), intent(out), optional :: density, log_density
            character(kind=c_char), intent(out), optional :: message(*)
            integer(c_int) :: status
        end function mvprob_normal_density
        function mvprob_t_density(n, x, scale, df, location, density, log_density, message) &
            bind(c, name="mvprob_t_density") result(status)
            import :: c_int, c_double, c_char
            integer(c_int), value :: n
            real(c_double), intent(in) :: x(*), scale(*)
            real(c_double), value :: df
            real(c_double), intent(in), optional :: location(*)
            real(c_double), intent(out), optional :: density, log_density
            character(kind=c_char), intent(out), optional :: message(*)
            integer(c_int) :: status
        end function mvprob_t_density
        ! c with P(box(c)) = p; tail MVPROB_TAIL_LOWER, _UPPER or _BOTH.
        function mvprob_normal_quantile(p, n, cov, mean, tail, options, result) &
            bind(c, name="mvprob_normal_quantile") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_quantile_result
            real(c_double), value :: p
            integer(c_int), value :: n, tail
            real(c_double), intent(in) :: cov(*)
            real(c_double), intent(in), optional :: mean(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_quantile_result), intent(out) :: result
            integer(c_int) :: status
        end function mvprob_normal_quantile
        function mvprob_t_quantile(p, n, scale, df, location, tail, options, result) &
            bind(c, name="mvprob_t_quantile") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_quantile_result
            real(c_double), value :: p, df
            integer(c_int), value :: n, tail
            real(c_double), intent(in) :: scale(*)
            real(c_double), intent(in), optional :: location(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_quantile_result), intent(out) :: result
            integer(c_int) :: status
        end function mvprob_t_quantile
        ! count quantiles of one matrix at p(count), one search per thread.
        function mvprob_normal_quantiles(count, p, n, cov, mean, tail, options, results) &
            bind(c, name="mvprob_normal_quantiles") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_quantile_result
            integer(c_int), value :: count, n, tail
            real(c_double), intent(in) :: p(*), cov(*)
            real(c_double), intent(in), optional :: mean(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_quantile_result), intent(out) :: results(*)
            integer(c_int) :: status
        end function mvprob_normal_quantiles
        function mvprob_t_quantiles(count, p, n, scale, df, location, tail, options, results) &
            bind(c, name="mvprob_t_quantiles") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_quantile_result
            integer(c_int), value :: count, n, tail
            real(c_double), value :: df
            real(c_double), intent(in) :: p(*), scale(*)
            real(c_double), intent(in), optional :: location(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_quantile_result), intent(out) :: results(*)
            integer(c_int) :: status
        end function mvprob_t_quantiles
        ! derivatives (and bounds): dP/d upper(n), d lower(n), d mean(n), d cov(n*n).
        function mvprob_normal_probability_gradient(n, lower, upper, cov, mean, with_cov, &
                                                    log_scale, options, result, derivatives, &
                                                    bounds) &
            bind(c, name="mvprob_normal_probability_gradient") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_result
            integer(c_int), value :: n, with_cov, log_scale
            real(c_double), intent(in) :: lower(*), upper(*), cov(*)
            real(c_double), intent(in), optional :: mean(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: result
            real(c_double), intent(out) :: derivatives(*)
            real(c_double), intent(out), optional :: bounds(*)
            integer(c_int) :: status
        end function mvprob_normal_probability_gradient
        function mvprob_t_probability_gradient(n, lower, upper, scale, df, location, &
                                               log_scale, options, result, derivatives, bounds) &
            bind(c, name="mvprob_t_probability_gradient") result(status)
            import :: c_int, c_double, mvprob_options, mvprob_result
            integer(c_int), value :: n, log_scale
            real(c_double), value :: df
            real(c_double), intent(in) :: lower(*), upper(*), scale(*)
            real(c_double), intent(in), optional :: location(*)
            type(mvprob_options), intent(in), optional :: options
            type(mvprob_result), intent(out) :: result
            real(c_double), intent(out) :: derivatives(*)
            real(c_double), intent(out), optional :: bounds(*)
            integer(c_int) :: status
        end function mvprob_t_probability_gradient
    end interface
end module mvprob
