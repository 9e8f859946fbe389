! A Fortran host program: a multivariate normal and a multivariate Student t
! probability, each through the checked API (libmvprob_api) and through the
! classic drivers (libmvprob).
!
!     gfortran mvprob.f90 example.f90 -lmvprob_api -lmvprob
!
! Both problems are orthants of equicorrelated vectors with correlation 1/2,
! whose probability is exactly 1/(n + 1) for the normal and the Student t
! distribution alike (an orthant does not depend on the scale). The program
! stops with a non-zero code when a value is further from it than its bound.
program mvprob_fortran_example
    use, intrinsic :: iso_c_binding, only: c_int, c_double, c_char, c_ptr, c_f_pointer, &
                                           c_null_char
    use, intrinsic :: ieee_arithmetic, only: ieee_value, ieee_positive_inf
    use mvprob
    implicit none

    integer(c_int), parameter :: n = 5, nt = 3, df = 5
    ! The API's error bound bounds the true error; the classic drivers' error
    ! is an estimate only (here 2.5e-7 against a true error of 1.5e-6 for the
    ! Student t orthant), so they are held to a fixed tolerance.
    real(c_double), parameter :: classic_tol = 1e-5_c_double
    real(c_double) :: inf, lower(n), upper(n), cov(n, n), scale(nt, nt)
    real(c_double) :: correl(n * (n - 1) / 2), error, value
    integer(c_int) :: infin(n), inform, status
    type(mvprob_options) :: options
    type(mvprob_result) :: r
    logical :: ok

    inf = ieee_value(inf, ieee_positive_inf)
    ok = .true.
    write (*, '(a, a)') 'mvprob ', c_string(mvprob_version())

    ! P(X > 0) for X ~ N(0, cov), n = 5, unit variances, every correlation 1/2.
    lower = 0.0_c_double
    upper = inf
    cov = equicorrelated(n)
    options = mvprob_default_options()
    options%abs_tol = 1e-6_c_double
    status = mvprob_normal_probability(n, lower, upper, cov, options=options, result=r)
    call report('normal, API    ', r%value, r%error_bound, status, 1.0_c_double / (n + 1), &
                r%error_bound)
    write (*, '(2a)') '    ', c_string(mvprob_status_message(status))

    ! The same probability from the classic driver: limit-type codes (1: lower
    ! limit only) and the packed correlations.
    infin = 1
    correl = 0.5_c_double
    call sadmvn(n, lower, upper, infin, correl, 100000_c_int, 1e-6_c_double, 0.0_c_double, &
                error, value, inform)
    call report('normal, classic', value, error, inform, 1.0_c_double / (n + 1), classic_tol)

    ! P(T > 0) for a trivariate Student t vector with 5 degrees of freedom.
    scale = equicorrelated(nt)
    status = mvprob_t_probability(nt, lower(1:nt), upper(1:nt), scale, real(df, c_double), &
                                  options=options, &
                                  result=r)
    call report('t, API         ', r%value, r%error_bound, status, 1.0_c_double / (nt + 1), &
                r%error_bound)
    call sadmvt(nt, df, lower, upper, infin, correl, 100000_c_int, 1e-6_c_double, &
                0.0_c_double, error, value, inform)
    call report('t, classic     ', value, error, inform, 1.0_c_double / (nt + 1), classic_tol)

    if (.not. ok) error stop 1

contains

    ! The n x n correlation matrix with every off-diagonal entry 1/2.
    function equicorrelated(m) result(c)
        integer(c_int), intent(in) :: m
        real(c_double) :: c(m, m)
        integer :: i
        c = 0.5_c_double
        do i = 1, m
            c(i, i) = 1.0_c_double
        end do
    end function equicorrelated

    subroutine report(what, v, bound, stat, exact, tol)
        character(*), intent(in) :: what
        real(c_double), intent(in) :: v, bound, exact, tol
        integer(c_int), intent(in) :: stat
        write (*, '(a, " = ", f13.10, ", error ", es8.1, ", status ", i0, ", exact ", f13.10)') &
            what, v, bound, stat, exact
        ! tol with a margin of rounding; a status other than converged is a
        ! failure here (the budget is ample).
        if (stat /= MVPROB_CONVERGED .or. .not. abs(v - exact) <= tol + 1e-15_c_double) then
            write (*, '(a, a)') 'FAILED: ', what
            ok = .false.
        end if
    end subroutine report

    ! A Fortran string from a NUL-terminated C string.
    function c_string(p) result(s)
        type(c_ptr), intent(in) :: p
        character(:), allocatable :: s
        character(kind=c_char), pointer :: chars(:)
        integer :: length
        call c_f_pointer(p, chars, [MVPROB_MESSAGE_SIZE])
        length = 0
        do while (length < MVPROB_MESSAGE_SIZE)
            if (chars(length + 1) == c_null_char) exit
            length = length + 1
        end do
        allocate (character(length) :: s)
        s = transfer(chars(1:length), s)
    end function c_string
end program mvprob_fortran_example
